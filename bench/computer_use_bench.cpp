// computer_use screenshot costs on a 3840x2160 fake desktop: from the command to the rendered
// method result (validation, the worker-thread hop, capture copy, PNG, base64, metadata text),
// the peak resident memory of that call, and the PNG encoder alone under other settings.
//
//   build*/bench/computer_use_bench
//
// Two desktops: "ui" (a gradient wallpaper, windows with title bars and lines of text-like
// strokes) and "photo" (the same with a 1600x1000 window of noise, a worst case for deflate).
#include "memory.hpp"

#include "core/registry.hpp"
#include "methods/computer_use/computer_use.hpp"
#include "methods/computer_use/windows_adapter.hpp"
#include "platform/png_image.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include <random>

namespace {

namespace bj = boost::json;
namespace cu = quorlen::methods::computer_use;
using quorlen::platform::Image;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

void fill(Image& img, int x0, int y0, int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    for (int y = y0; y < y0 + h && y < img.height; ++y) {
        for (int x = x0; x < x0 + w && x < img.width; ++x) {
            std::uint8_t* p = &img.bgra[(static_cast<std::size_t>(y) * img.width + x) * 4];
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    }
}

Image desktop(bool photo) {
    Image img;
    img.width = kWidth;
    img.height = kHeight;
    img.bgra.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &img.bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(120 + y * 100 / kHeight);
            p[1] = static_cast<std::uint8_t>(60 + (x + y) * 80 / (kWidth + kHeight));
            p[2] = static_cast<std::uint8_t>(40 + x * 60 / kWidth);
            p[3] = 255;
        }
    }
    std::mt19937 random(7);
    const int windows[][4] = {{100, 80, 1800, 1200}, {1500, 300, 2000, 1500}, {300, 1300, 1400, 800}};
    for (const auto& w : windows) {
        fill(img, w[0], w[1], w[2], w[3], 250, 250, 250);
        fill(img, w[0], w[1], w[2], 36, 90, 60, 40);
        // Lines of "text": short dark strokes of random lengths on every 22nd row band.
        for (int line = w[1] + 60; line + 14 < w[1] + w[3]; line += 22) {
            for (int x = w[0] + 20; x < w[0] + w[2] - 40;) {
                const int word = 10 + static_cast<int>(random() % 60);
                for (int k = 0; k < word; k += 3) {
                    fill(img, x + k, line + static_cast<int>(random() % 4), 1 + static_cast<int>(random() % 2),
                         6 + static_cast<int>(random() % 6), 30, 30, 30);
                }
                x += word + 8;
            }
        }
    }
    if (photo) {
        for (int y = 600; y < 1600; ++y) {
            for (int x = 1000; x < 2600; ++x) {
                std::uint8_t* p = &img.bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
                const auto v = random();
                p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
                p[2] = static_cast<std::uint8_t>(v >> 16);
            }
        }
    }
    fill(img, 0, kHeight - 48, kWidth, 48, 32, 32, 32);  // taskbar
    return img;
}

const Image& ui_desktop() {
    static const Image img = desktop(false);
    return img;
}
const Image& photo_desktop() {
    static const Image img = desktop(true);
    return img;
}

std::shared_ptr<quorlen::platform::DesktopNatives> natives(const Image& screen) {
    auto n = std::make_shared<quorlen::platform::DesktopNatives>();
    n->windows = true;
    n->user32.GetSystemMetrics = [](int i) { return i == 78 ? kWidth : i == 79 ? kHeight : 0; };
    n->user32.EnumDisplayMonitors = [](const auto& visit) {
        visit(1, quorlen::platform::NativeRect{0, 0, kWidth, kHeight});
        return true;
    };
    n->user32.GetMonitorInfoW = [](quorlen::platform::Handle, quorlen::platform::MonitorInfo& info) {
        info.monitor = quorlen::platform::NativeRect{0, 0, kWidth, kHeight};
        info.flags = 1;
        return true;
    };
    n->user32.IsProcessDPIAware = [] { return 1; };
    // A capture copies the screen into a fresh buffer, as BitBlt into a DIB does.
    n->grab = [&screen] { return screen; };
    n->sleep = [](double) {};
    n->monotonic = [] { return 0.0; };
    return n;
}

void screenshot_to_result(benchmark::State& state, const Image& screen) {
    quorlen::MethodRegistry registry;
    cu::register_method(registry, std::make_shared<cu::WindowsComputerAdapter>(natives(screen)));
    const bj::value command = bj::parse(R"({"action": "screenshot"})");
    boost::asio::io_context loop;
    double before = 0, peak = 0;
    std::size_t base64_bytes = 0;
    for (auto _ : state) {
        before = quorlen::bench::rss_mib();
        quorlen::bench::reset_peak_rss();
        auto done =
            boost::asio::co_spawn(loop, registry.invoke("stdio", "computer_use", command), boost::asio::use_future);
        loop.restart();
        loop.run();
        const quorlen::Result result = done.get();
        peak = quorlen::bench::peak_rss_mib();
        base64_bytes = result.at("content").at(0).at("data").as_string().size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rss_before_MiB"] = before;
    state.counters["call_peak_MiB"] = peak - before;
    state.counters["base64_MiB"] = double(base64_bytes) / (1 << 20);
}

void BM_ScreenshotToResult_Ui4K(benchmark::State& state) { screenshot_to_result(state, ui_desktop()); }
BENCHMARK(BM_ScreenshotToResult_Ui4K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenshotToResult_Photo4K(benchmark::State& state) { screenshot_to_result(state, photo_desktop()); }
BENCHMARK(BM_ScreenshotToResult_Photo4K)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call in a fresh process, for the whole-process peak (compare with the desktop alone):
//   /usr/bin/time -v build/bench/computer_use_bench --benchmark_filter='Once|DesktopOnly'
void BM_ScreenshotToResult_Ui4K_Once(benchmark::State& state) { screenshot_to_result(state, ui_desktop()); }
BENCHMARK(BM_ScreenshotToResult_Ui4K_Once)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_DesktopOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ui_desktop().bgra.data());
}
BENCHMARK(BM_DesktopOnly)->Iterations(1);

// The encoder alone: level, strategy (0 default, 1 run-length) and filter (0 none, 1 sub, 2 up);
// the first row of each is the setting the adapter uses.
void encode(benchmark::State& state, const Image& screen) {
    quorlen::platform::PngOptions options;
    options.level = static_cast<int>(state.range(0));
    options.strategy = static_cast<quorlen::platform::PngOptions::Strategy>(state.range(1));
    options.filter = static_cast<quorlen::platform::PngOptions::Filter>(state.range(2));
    std::size_t bytes = 0;
    for (auto _ : state) bytes = quorlen::platform::encode_png(screen, options).size();
    state.counters["png_MiB"] = double(bytes) / (1 << 20);
}

void BM_EncodePng_Ui4K(benchmark::State& state) { encode(state, ui_desktop()); }
void BM_EncodePng_Photo4K(benchmark::State& state) { encode(state, photo_desktop()); }
BENCHMARK(BM_EncodePng_Ui4K)
    ->Args({1, 1, 2})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Args({3, 0, 1})
    ->Args({6, 0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncodePng_Photo4K)
    ->Args({1, 1, 2})
    ->Args({1, 1, 1})
    ->Args({1, 0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
