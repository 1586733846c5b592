// Throughput of the pure parts behind the file methods and the skill catalog: decoding a file's
// bytes, exact-text replacement, case folding, and one discovery over a root of 100 skills.
#include "base/text.hpp"
#include "methods/edit_file/edit_file.hpp"
#include "methods/read_file/encodings.hpp"
#include "methods/skills/skill_catalog.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

std::string sample_text(std::size_t size) {
    const std::string line = "packaged-agent Unicode \u6e2c\u8a66 caf\u00e9 line of ordinary text\n";
    std::string out;
    while (out.size() < size) out += line;
    return out;
}

std::string sample_bytes(std::size_t size) {
    std::mt19937 rng(7);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(0x20 + rng() % 0x5f);  // printable ASCII, valid in cp1252
    return out;
}

void BM_Decode(benchmark::State& state, const std::string& encoding, bool text) {
    const std::string bytes = text ? sample_text(1 << 20) : sample_bytes(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(quorlen::methods::read_file::decode_file_bytes(bytes, encoding));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(BM_Decode, utf8, std::string("utf8"), true);
BENCHMARK_CAPTURE(BM_Decode, cp1252, std::string("cp1252"), false);
BENCHMARK_CAPTURE(BM_Decode, latin1, std::string("latin-1"), false);
BENCHMARK_CAPTURE(BM_Decode, base64, std::string("base64"), false);
BENCHMARK_CAPTURE(BM_Decode, hex, std::string("hex"), false);

void BM_ReplaceAll(benchmark::State& state) {
    const std::string text = sample_text(1 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorlen::methods::edit_file::replace_text(text, "ordinary", "plain", true));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceAll);

void BM_Casefold(benchmark::State& state) {
    const std::string path = "/Home/\u00c9l\u00e8ve/\u0394\u0399\u0391/Stra\u00dfe/\u041f\u0420\u0418/SKILLS";
    for (auto _ : state) benchmark::DoNotOptimize(quorlen::text::casefold(path));
}
BENCHMARK(BM_Casefold);

void BM_Discover100Skills(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quorlen-bench-skills-" + std::to_string(::getpid()));
    for (int i = 0; i < 100; ++i) {
        const fs::path folder = root / ("skill-" + std::to_string(i));
        fs::create_directories(folder);
        std::ofstream(folder / "SKILL.md")
            << "---\nname: Skill " << i << "\ndescription: >\n  Does one thing\n  well.\n---\n# Title\n\nBody.\n";
    }
    const quorlen::SkillCatalog catalog(root);
    for (auto _ : state) benchmark::DoNotOptimize(catalog.discover());
    fs::remove_all(root);
}
BENCHMARK(BM_Discover100Skills)->Unit(benchmark::kMicrosecond);

}  // namespace
