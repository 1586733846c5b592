// Throughput of UTF-8 checking and repair on the text the agent meets: plain ASCII (logs, code),
// mostly-ASCII text with accented and CJK characters, and process output with stray bytes.
#include "base/utf8.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string build(std::string_view unit) {
    std::string s;
    while (s.size() < (4u << 20)) s += unit;
    return s;
}

const std::string& ascii() {
    static const std::string s = build("int main(int argc, char** argv) { return run(argc, argv); }\n");
    return s;
}
const std::string& mixed() {
    static const std::string s =
        build("caf\xc3\xa9 na\xc3\xafve \xe6\xb8\xac\xe8\xa9\xa6 \xf0\x9f\x98\x80 plain words here\n");
    return s;
}
const std::string& broken() {
    static const std::string s = build("build output \xff\xfe line \xe2\x82 cut \xc3\xa9 ok\n");
    return s;
}

void BM_Validate(benchmark::State& state, const std::string& (*text)()) {
    const std::string& s = text();
    for (auto _ : state) benchmark::DoNotOptimize(quorlen::utf8::valid_prefix(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK_CAPTURE(BM_Validate, ascii, ascii);
BENCHMARK_CAPTURE(BM_Validate, mixed, mixed);

void BM_Repair(benchmark::State& state, const std::string& (*text)()) {
    const std::string& s = text();
    for (auto _ : state) {
        std::string out = quorlen::utf8::repaired(s);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK_CAPTURE(BM_Repair, ascii, ascii);
BENCHMARK_CAPTURE(BM_Repair, mixed, mixed);
BENCHMARK_CAPTURE(BM_Repair, broken, broken);

}  // namespace
