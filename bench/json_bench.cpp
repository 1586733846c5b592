// Throughput of the JSON text forms on the shapes the agent meets: a wire message carrying a
// large base64 payload (file writes and image results) and a small request digested canonically.
#include "base/json.hpp"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <random>
#include <string>

namespace bj = boost::json;

namespace {

bj::value message_with_payload(std::size_t payload_bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(42);
    std::string payload(payload_bytes, 'A');
    for (auto& c : payload) c = alphabet[rng() % 64];
    bj::object command{{"path", "/home/user/project/data.bin"}, {"content_base64", payload}, {"overwrite", true}};
    bj::object call{{"id", "w1"}, {"method", "write_file"}, {"command", command}};
    bj::object arguments{{"calls", bj::array{call}}};
    bj::object params{{"name", "call_methods"}, {"arguments", arguments}};
    return bj::object{{"jsonrpc", "2.0"}, {"id", 17}, {"method", "tools/call"}, {"params", params}};
}

const bj::value& big_message() {
    static const bj::value v = message_with_payload(8 * 1024 * 1024);
    return v;
}

void BM_CompactAscii8MiB(benchmark::State& state) {
    const auto& v = big_message();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = quorlen::json::compact_ascii(v);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CompactAscii8MiB)->Unit(benchmark::kMillisecond);

// The library's own serializer, for comparison.
void BM_BoostSerialize8MiB(benchmark::State& state) {
    const auto& v = big_message();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = bj::serialize(v);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BoostSerialize8MiB)->Unit(benchmark::kMillisecond);

void BM_Parse8MiB(benchmark::State& state) {
    const std::string text = quorlen::json::compact_ascii(big_message());
    for (auto _ : state) {
        bj::value v = quorlen::json::parse(text);
        benchmark::DoNotOptimize(&v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse8MiB)->Unit(benchmark::kMillisecond);

void BM_CanonicalSmallRequest(benchmark::State& state) {
    const bj::value v = quorlen::json::parse(
        R"({"method":"tools/call","params":{"name":"call_methods","arguments":{"calls":[)"
        R"({"method":"read_file","id":"r1","command":{"path":"C:\\Users\\me\\notes.txt","offset":0,"limit":2000}},)"
        R"({"method":"exec_command","command":{"action":"start","command":"ls -la","timeout_seconds":30.5,)"
        R"("cwd":"/home/me/\u9879\u76ee"}}]}},"request_id":"4f1c2a","machine_id":"m-01"})");
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = quorlen::json::canonical(v);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CanonicalSmallRequest);

}  // namespace
