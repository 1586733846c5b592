// The desktop local server on loopback: its start path (controller, bind, accept thread) up to
// the first answered page, and the API's status route and the served page of a running server.
// The state directory's identity names a gateway port that refuses at once, so the status figure
// is the local work (process list, autostart marker, files) plus one refused probe.
#include "desktop/desktop_controller.hpp"
#include "desktop/local_server.hpp"
#include "installed/state_dir.hpp"
#include "net/http_client.hpp"
#include "support/test_support.hpp"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <memory>

namespace {

using namespace quorlen;
namespace fs = std::filesystem;

struct Rig {
    quorlen::testing::TempDir dir;
    fs::path state = dir / "state";
    fs::path webui = dir / "webui";

    Rig() {
        installed::prepare_state(state.string());
        const boost::json::object identity{
            {"gateway", "https://127.0.0.1:9"}, {"machine_id", "bench"}, {"token", std::string(48, 'k')}};
        quorlen::testing::write_file(state / "identity.json", boost::json::serialize(identity));
        fs::create_directories(webui);
        quorlen::testing::write_file(webui / "index.html", "<!doctype html><html><body data-s=\"@@LOCAL_SESSION@@\">" +
                                                               std::string(8000, 'x') + "</body></html>");
    }

    std::unique_ptr<desktop::LocalServer> server() {
        auto controller = std::make_shared<desktop::DesktopController>(state, "https://127.0.0.1:9", "bench");
        auto made = std::make_unique<desktop::LocalServer>(controller, webui);
        made->start();
        return made;
    }
};

net::HttpResponse get(desktop::LocalServer& server, const std::string& target, bool session) {
    net::HttpRequest request;
    request.method = "GET";
    request.target = target;
    if (session) request.headers.emplace_back("X-Local-Session", server.session());
    return net::http_exchange(net::HttpTarget{"127.0.0.1", server.port()}, request, std::chrono::seconds(10));
}

void BM_StartToFirstPage(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        auto server = rig.server();
        const auto page = get(*server, "/", false);
        if (page.status != 200) state.SkipWithError("the page did not answer");
        server->stop();
    }
}
BENCHMARK(BM_StartToFirstPage)->Unit(benchmark::kMillisecond);

void BM_StatusRoute(benchmark::State& state) {
    Rig rig;
    auto server = rig.server();
    for (auto _ : state) {
        const auto status = get(*server, "/app/api/status", true);
        if (status.status != 200) state.SkipWithError("the status route failed");
        benchmark::DoNotOptimize(status.body.size());
    }
}
BENCHMARK(BM_StatusRoute)->Unit(benchmark::kMillisecond);

void BM_Page(benchmark::State& state) {
    Rig rig;
    auto server = rig.server();
    for (auto _ : state) {
        const auto page = get(*server, "/", false);
        if (page.status != 200) state.SkipWithError("the page did not answer");
        benchmark::DoNotOptimize(page.body.size());
    }
}
BENCHMARK(BM_Page)->Unit(benchmark::kMicrosecond);

}  // namespace
