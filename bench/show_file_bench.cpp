// show_file costs: a link-mode snapshot of a 1 GiB file (copy and hash in 1 MiB chunks) next to
// `sha256sum` reading the same file, the peak resident memory the snapshot adds, and a
// standard-stream delivery of a 2 MiB PNG (read, hash, base64).
//
//   build*/bench/show_file_bench
//
// The big file lives in /tmp (QUORLEN_BENCH_DIR overrides) and is deleted at exit. The first
// pass warms the page cache for both contenders.
#include "core/config.hpp"
#include "memory.hpp"
#include "methods/show_file/file_delivery.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBigBytes = 1ull << 30;
constexpr std::uint64_t kPngBytes = 2ull << 20;

// A scratch folder with the test files; removed with everything in it at exit.
struct Scratch {
    Scratch() {
        const char* base = std::getenv("QUORLEN_BENCH_DIR");
        dir = fs::path(base ? base : "/tmp") / ("quorlen-show-file-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        write(dir / "big.bin", kBigBytes);
        write(dir / "picture.png", kPngBytes);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void write(const fs::path& path, std::uint64_t size) {
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block((1 << 20) / 8);
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t done = 0; done < size; done += 1 << 20) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
        }
    }
    fs::path dir;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

quorlen::Config config(const fs::path& store) {
    quorlen::ConfigFields fields;
    fields.file_store_path = store;
    return quorlen::Config(fields);
}

using quorlen::bench::peak_rss_mib;
using quorlen::bench::reset_peak_rss;
using quorlen::bench::rss_mib;

void BM_SnapshotLinkMode1GiB(benchmark::State& state) {
    const fs::path big = scratch().dir / "big.bin";
    quorlen::FileDelivery delivery(config(scratch().dir / "store"), true);
    double before = 0, peak = 0;
    for (auto _ : state) {
        before = rss_mib();
        reset_peak_rss();
        auto result = delivery.result(big.string(), false);
        peak = peak_rss_mib();
        state.PauseTiming();
        delivery.revoke(std::string(result.at("structuredContent").at("artifactId").as_string()));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rss_MiB"] = peak;
}
BENCHMARK(BM_SnapshotLinkMode1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sum1GiB(benchmark::State& state) {
    const std::string command = "sha256sum '" + (scratch().dir / "big.bin").string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_Sha256sum1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StandardStreamPng2MiB(benchmark::State& state) {
    const fs::path png = scratch().dir / "picture.png";
    quorlen::FileDelivery delivery(config(scratch().dir / "unused"));
    for (auto _ : state) benchmark::DoNotOptimize(delivery.result(png.string(), true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPngBytes));
}
BENCHMARK(BM_StandardStreamPng2MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
