// The browser bridge's hand-out and result round trip on loopback: a command dispatched, handed to
// a polling browser, claimed, answered and returned to its caller.
//
//   build*/bench/bridge_bench
//
// Http: the caller posts /invoke and a thread plays the extension over HTTP: four loopback
// connections per command (the invoke, the waiting poll, claim, result). Direct: the same state
// machine without HTTP. Adapter: the whole adapter path of a command (its /health check, then
// /invoke). Health: one authenticated GET /health.
#include "base/json.hpp"
#include "methods/chrome_use/browser_adapter.hpp"
#include "methods/chrome_use/browser_bridge.hpp"
#include "net/http_client.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace quorlen;
using namespace quorlen::methods::chrome_use;

const std::string kToken = "bench-pairing-token-0123456789abcdefghijklmnop";
const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

bj::object post(std::uint16_t port, const std::string& route, const bj::object& body) {
    net::HttpRequest request;
    request.method = "POST";
    request.target = route;
    request.headers = {
        {"Authorization", "Bearer " + kToken}, {"Origin", kOrigin}, {"Content-Type", "application/json"}};
    request.body = json::compact_utf8(body);
    const auto answer = net::http_exchange({"127.0.0.1", port}, request, std::chrono::seconds(30));
    return json::parse(answer.body).as_object();
}

// Plays the extension until the bridge closes: poll, then claim and answer every ready command.
template <class Send>
void serve_until_stopped(const std::string& browser, std::atomic<bool>& stop, Send send) {
    while (!stop) {
        auto poll = send(bj::object{{"action", "poll"}, {"browserId", browser}, {"enabled", true}});
        if (!poll.contains("requests")) return;
        const std::string epoch(poll.at("epoch").as_string());
        for (const auto& id : poll.at("requests").as_array()) {
            auto claim = send(bj::object{{"action", "claim"}, {"browserId", browser}, {"id", id}, {"epoch", epoch}});
            if (claim.at("command").is_null()) continue;
            send(bj::object{{"action", "result"},
                            {"browserId", browser},
                            {"id", id},
                            {"epoch", epoch},
                            {"result", {{"value", {{"title", "Example"}, {"nodes", 12}}}}}});
        }
    }
}

template <class Send>
void serve_commands(const std::string& browser, std::atomic<bool>& stop, Send send) {
    try {
        serve_until_stopped(browser, stop, send);
    } catch (const std::exception& e) {
        // Closing the bridge cuts a poll that was still being read; anything earlier is a fault.
        if (!stop) {
            std::fprintf(stderr, "extension side failed: %s\n", e.what());
            std::abort();
        }
    }
}

BridgeOptions options() {
    BridgeOptions o;
    o.port = 0;
    o.poll_wait = std::chrono::milliseconds(500);
    return o;
}

void BM_BridgeRoundTripHttp(benchmark::State& state) {
    BrowserBridge bridge(kToken, options());
    bridge.start();
    const auto port = bridge.port();
    const std::string browser = random_uuid();
    std::atomic<bool> stop{false};
    std::thread extension(
        [&] { serve_commands(browser, stop, [&](const bj::object& m) { return post(port, "/browser-control", m); }); });
    // The first poll makes the browser known.
    while (bridge.browsers().empty()) std::this_thread::yield();
    for (auto _ : state) {
        auto outcome =
            post(port, "/invoke", {{"action", "snapshot"}, {"browserId", browser}, {"timeoutSeconds", 10.0}});
        if (!outcome.contains("value")) state.SkipWithError("no value");
        benchmark::DoNotOptimize(outcome);
    }
    stop = true;
    bridge.close();
    extension.join();
}
BENCHMARK(BM_BridgeRoundTripHttp)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BridgeRoundTripDirect(benchmark::State& state) {
    BrowserBridge bridge(kToken, options());
    const std::string browser = random_uuid();
    std::atomic<bool> stop{false};
    std::thread extension(
        [&] { serve_commands(browser, stop, [&](const bj::object& m) { return bridge.exchange(m).second; }); });
    while (bridge.browsers().empty()) std::this_thread::yield();
    for (auto _ : state) {
        auto outcome = bridge.execute({{"action", "snapshot"}, {"browserId", browser}, {"timeoutSeconds", 10.0}});
        if (!outcome.contains("value")) state.SkipWithError("no value");
        benchmark::DoNotOptimize(outcome);
    }
    stop = true;
    bridge.close();
    extension.join();
}
BENCHMARK(BM_BridgeRoundTripDirect)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_AdapterCommand(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("quorlen-bridge-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        bj::object settings{{"port", 0}, {"token", kToken}};
        std::FILE* f = std::fopen((dir / "bridge.json").c_str(), "w");
        const auto text = json::plain(settings);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    AdapterOptions adapter_options;
    adapter_options.poll_wait = std::chrono::milliseconds(500);
    auto adapter = std::make_shared<BrowserAdapter>(dir, 0, adapter_options);
    adapter->connect();
    const auto port = static_cast<std::uint16_t>(
        json::parse(
            std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(dir / "bridge.json")), {}))
            .at("port")
            .as_int64());
    const std::string browser = random_uuid();
    std::atomic<bool> stop{false};
    std::thread extension(
        [&] { serve_commands(browser, stop, [&](const bj::object& m) { return post(port, "/browser-control", m); }); });
    while (adapter->connect().at("browsers").as_array().empty()) std::this_thread::yield();
    std::atomic<bool> cancelled{false};
    for (auto _ : state) {
        auto outcome =
            adapter->execute({{"action", "snapshot"}, {"browserId", browser}, {"timeoutSeconds", 10.0}}, cancelled);
        if (!outcome.contains("value")) state.SkipWithError("no value");
        benchmark::DoNotOptimize(outcome);
    }
    stop = true;
    adapter->close();
    extension.join();
    fs::remove_all(dir);
}
BENCHMARK(BM_AdapterCommand)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
void BM_Health(benchmark::State& state) {
    BrowserBridge bridge(kToken, options());
    bridge.start();
    net::HttpRequest request;
    request.method = "GET";
    request.target = "/health";
    request.headers = {{"Authorization", "Bearer " + kToken}};
    for (auto _ : state) {
        auto answer = net::http_exchange({"127.0.0.1", bridge.port()}, request, std::chrono::seconds(5));
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_Health)->UseRealTime()->Unit(benchmark::kMicrosecond);
}  // namespace
