// Round trips through the real connector against the test gateway over loopback TLS: an rpc `ping`
// (connector and wire only) and an execute of a one-call call_methods batch (read_file of a small
// file) through the request store and the real local runtime.
//
// The agent and the gateway each run their own event loop on their own thread, as two processes
// would. Each iteration's time is taken inside the gateway, from sending the request to having
// the reply, so hand-offs to the benchmark thread are not counted.
#include "agent/connector.hpp"
#include "agent/identity.hpp"
#include "agent/runtime_dispatcher.hpp"
#include "base/json.hpp"
#include "core/config.hpp"
#include "runtime/runtime.hpp"
#include "support/gateway/gateway_ca.hpp"
#include "support/gateway/test_gateway.hpp"
#include "support/test_support.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <future>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace quorlen;
using quorlen::testing::GatewaySession;

class Rig {
public:
    Rig()
        : trust_(ca_, dir_.path()),
          gateway_(gateway_ctx_.get_executor(), ca_.issue_loopback()),
          runtime_(agent_ctx_.get_executor(), config()),
          dispatcher_(runtime_),
          agent_(agent_ctx_.get_executor(),
                 agent::gateway_access(agent::AgentConfig(gateway_.origin(), "bench-machine", std::string(48, 'k'))),
                 dispatcher_, options()) {
        quorlen::testing::write_file(dir_ / "small.txt", "hello from the bench\n");
        std::promise<void> opened;
        gateway_.script({[this, &opened](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            session_ = &s;
            opened.set_value();
            asio::steady_timer stop(gateway_ctx_.get_executor(), asio::steady_timer::time_point::max());
            stop_ = &stop;
            co_await stop.async_wait(asio::as_tuple(asio::use_awaitable));
            co_await s.close(4003);
        }});
        gateway_thread_ = std::thread([this] {
            auto guard = asio::make_work_guard(gateway_ctx_);
            gateway_ctx_.run();
        });
        asio::co_spawn(
            agent_ctx_,
            [this]() -> asio::awaitable<void> {
                co_await runtime_.open();
                co_await agent_.run();
            },
            [](std::exception_ptr) {});
        agent_thread_ = std::thread([this] { agent_ctx_.run(); });
        opened.get_future().wait();
    }

    ~Rig() {
        asio::post(gateway_ctx_, [this] { stop_->cancel(); });
        agent_thread_.join();
        gateway_ctx_.stop();
        gateway_thread_.join();
    }

    const std::string& boot_id() const { return agent_.boot_id(); }
    std::string small_file() const { return (dir_ / "small.txt").string(); }

    // Sends one request from the gateway and returns the seconds until its reply was read.
    double round_trip(bj::object message) {
        std::promise<double> elapsed;
        asio::co_spawn(
            gateway_ctx_,
            [&]() -> asio::awaitable<void> {
                const auto start = std::chrono::steady_clock::now();
                co_await session_->send_json(message);
                bj::object reply = co_await session_->receive_message();
                const auto end = std::chrono::steady_clock::now();
                if (!reply.contains("value")) throw std::runtime_error("the request failed");
                elapsed.set_value(std::chrono::duration<double>(end - start).count());
            },
            [&](std::exception_ptr e) {
                if (e) elapsed.set_exception(e);
            });
        return elapsed.get_future().get();
    }

private:
    Config config() {
        ConfigFields fields;
        fields.default_project_path = dir_.path();
        fields.skills_path = dir_ / "skills";
        fields.file_store_path = dir_ / "files";
        return Config(fields);
    }

    static agent::AgentOptions options() {
        agent::AgentOptions o;
        o.max_requests = 100'000'000;  // every iteration uses a new request id
        return o;
    }

    quorlen::testing::TempDir dir_;
    quorlen::testing::GatewayCa ca_;
    quorlen::testing::TrustScope trust_;
    asio::io_context gateway_ctx_;
    asio::io_context agent_ctx_;
    quorlen::testing::TestGateway gateway_;
    LocalRuntime runtime_;
    agent::LocalRuntimeDispatcher dispatcher_;
    agent::Agent agent_;
    GatewaySession* session_ = nullptr;
    asio::steady_timer* stop_ = nullptr;
    std::thread gateway_thread_;
    std::thread agent_thread_;
};

// Reports the median of the round trips next to Google Benchmark's mean.
struct Samples {
    std::vector<double> seconds;
    void report(benchmark::State& state) {
        if (seconds.empty()) return;
        std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
        state.counters["median_us"] = seconds[seconds.size() / 2] * 1e6;
    }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

void BM_RpcPing(benchmark::State& state) {
    Rig& r = rig();
    bj::object ping{
        {"type", "request"}, {"wire_id", "w"}, {"boot_id", r.boot_id()}, {"action", "rpc"}, {"method", "ping"}};
    Samples samples;
    for (auto _ : state) {
        samples.seconds.push_back(r.round_trip(ping));
        state.SetIterationTime(samples.seconds.back());
    }
    samples.report(state);
}
BENCHMARK(BM_RpcPing)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ExecuteReadFileBatch(benchmark::State& state) {
    Rig& r = rig();
    bj::object call{{"method", "read_file"}, {"command", bj::object{{"path", r.small_file()}}}};
    bj::object params{{"name", "call_methods"}, {"arguments", bj::object{{"calls", bj::array{call}}}}};
    static std::int64_t next_id = 0;
    Samples samples;
    for (auto _ : state) {
        bj::object execute{{"type", "request"},
                           {"wire_id", "w"},
                           {"boot_id", r.boot_id()},
                           {"action", "execute"},
                           {"request_id", "bench-" + std::to_string(++next_id)},
                           {"method", "tools/call"},
                           {"params", params}};
        samples.seconds.push_back(r.round_trip(std::move(execute)));
        state.SetIterationTime(samples.seconds.back());
    }
    samples.report(state);
}
BENCHMARK(BM_ExecuteReadFileBatch)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
