// Throughput of the gateway wire framing on a 32 MiB reply: encoding into 256 KiB chunk frames,
// and reassembling those frames into the message. `faults` and `sys_ms` are the kernel's share per
// message (fresh pages mapped for buffers), which the throughput includes.
#include "agent/wire.hpp"
#include "memory.hpp"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

namespace {
namespace bj = boost::json;

// A reply shaped like a batch result carrying a large image: mostly base64, some escaped text.
bj::object large_reply() {
    std::string data(32u << 20, 'A');
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = alphabet[(i * 2654435761u >> 7) % 64];
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line \"quoted\" with a \\ backslash and caf\xc3\xa9\n";
    bj::object block{{"type", "image"}, {"mimeType", "image/png"}, {"data", std::move(data)}};
    bj::object text_block{{"type", "text"}, {"text", std::move(text)}};
    return bj::object{{"type", "reply"},
                      {"wire_id", "w-1"},
                      {"boot_id", "0123456789abcdef0123456789abcdef"},
                      {"value", {{"content", bj::array{block, text_block}}}}};
}

std::size_t text_size(const quorlen::agent::Frames& frames) {
    std::size_t total = 0;
    for (const auto& f : frames) total += f.size();
    return total;
}

// Encodes `message` once per iteration; throughput counts the frames' bytes.
void encode_loop(benchmark::State& state, const bj::value& message) {
    std::size_t bytes = 0;
    const quorlen::bench::KernelShare kernel;
    for (auto _ : state) {
        auto frames = quorlen::agent::encode_frames(message);
        bytes = text_size(frames);
        benchmark::DoNotOptimize(frames.back().data());
    }
    kernel.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["frames_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_EncodeFrames(benchmark::State& state) { encode_loop(state, large_reply()); }
BENCHMARK(BM_EncodeFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A text-heavy reply (file contents with many quotes and backslashes), where the frames carry
// escapes of escapes.
void BM_EncodeTextFrames(benchmark::State& state) {
    std::string text;
    while (text.size() < (8u << 20)) text += R"({"path": "C:\\Users\\me\\file.txt", "note": "say \"hi\""}, )";
    encode_loop(state, bj::object{{"type", "reply"},
                                  {"value", {{"content", bj::array{bj::object{{"type", "text"}, {"text", text}}}}}}});
}
BENCHMARK(BM_EncodeTextFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DecodeFrames(benchmark::State& state) {
    const auto frames = quorlen::agent::encode_frames(large_reply());
    // One decoder for all messages, as a session has.
    quorlen::agent::FrameDecoder decoder;
    const quorlen::bench::KernelShare kernel;
    for (auto _ : state) {
        std::optional<bj::object> message;
        for (const auto& frame : frames) message = decoder.feed(frame);
        benchmark::DoNotOptimize(message);
    }
    kernel.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(text_size(frames)) * state.iterations());
}
BENCHMARK(BM_DecodeFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
