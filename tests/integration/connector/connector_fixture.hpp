// Shared pieces of the connector tests: the test gateway on loopback TLS trusted through
// SSL_CERT_FILE, a scripted fake runtime, and helpers to build requests and wait on the loop.
#pragma once

#include "agent/connector.hpp"
#include "agent/identity.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "support/fake_clock.hpp"
#include "support/gateway/gateway_ca.hpp"
#include "support/gateway/test_gateway.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorlen::agent::test {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;
using quorlen::testing::GatewaySession;

// Answers like the local runtime. Arguments of tools/call steer it: "size" sets the length of the
// result text, "hold" keeps call_methods running until `release`, "fail" makes it throw
// ("code:<CODE>" a CodedError, "invalid:<message>" an InvalidArgument, anything else a general
// failure).
class FakeRuntime : public Dispatcher {
public:
    explicit FakeRuntime(asio::io_context& ctx) : gate_(ctx, asio::steady_timer::time_point::max()) {}

    asio::awaitable<bj::object> dispatch(std::string method, bj::object params) override {
        ++dispatches;
        if (method == "ping") co_return bj::object{};
        if (method == "initialize") co_return bj::object{{"protocolVersion", "2025-11-25"}};
        if (method == "tools/list") co_return bj::object{{"tools", bj::array{}}};
        if (method != "tools/call") throw CodedError("UNSUPPORTED_RPC_METHOD");
        bj::object args;
        if (auto it = params.find("arguments"); it != params.end() && it->value().is_object())
            args = it->value().get_object();
        if (auto it = args.find("fail"); it != args.end()) {
            std::string fail(it->value().as_string());
            if (fail.rfind("code:", 0) == 0) throw CodedError(fail.substr(5));
            if (fail.rfind("invalid:", 0) == 0) throw InvalidArgument(fail.substr(8));
            throw std::runtime_error("general failure");
        }
        std::int64_t size = 2;
        if (auto it = args.find("size"); it != args.end()) size = it->value().to_number<std::int64_t>();
        const bool is_batch = params.at("name") == "call_methods";
        if (is_batch) {
            const auto run = ++executions;
            while (args.contains("hold") && holding_) co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return bj::object{{"content", bj::array{bj::object{{"type", "text"}, {"text", std::string(size, 'x')}}}},
                                 {"structuredContent", bj::object{{"run", run}}},
                                 {"isError", false}};
        }
        co_return bj::object{{"content", bj::array{bj::object{{"type", "text"}, {"text", std::string(size, 'y')}}}}};
    }

    void release() {
        holding_ = false;
        gate_.cancel();
    }

    int dispatches = 0;
    int executions = 0;

private:
    asio::steady_timer gate_;
    bool holding_ = true;
};

// Waits on the loop until `condition` holds; fails after `limit`.
inline asio::awaitable<void> until(std::function<bool()> condition, std::chrono::milliseconds limit = 10s) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("condition not reached in time");
        timer.expires_after(2ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// A request message of this session (the agent's boot id), with `extra` members added.
inline bj::object request(GatewaySession& s, std::string_view action, std::string_view wire_id, bj::object extra = {}) {
    bj::object message{
        {"type", "request"}, {"wire_id", wire_id}, {"boot_id", s.header("X-Agent-Boot")}, {"action", action}};
    for (auto& member : extra) message[member.key()] = member.value();
    return message;
}

inline bj::object batch_params(bj::object arguments = {}) {
    if (!arguments.contains("calls"))
        arguments["calls"] = bj::array{bj::object{{"method", "noop"}, {"command", bj::object{}}}};
    return bj::object{{"name", "call_methods"}, {"arguments", std::move(arguments)}};
}

// Sends one request and returns its reply.
inline asio::awaitable<bj::object> exchange(GatewaySession& s, bj::object message) {
    co_await s.send_json(message);
    co_return co_await s.receive_message();
}

class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The agent trusts the test CA exactly as a user trusts a private gateway's CA.
        trust.emplace(ca, dir.path());
        gateway.emplace(ctx.get_executor(), ca.issue_loopback());
    }

    void TearDown() override {
        gateway.reset();
        trust.reset();
    }

    // Quick back-off so that reconnections take milliseconds.
    AgentOptions fast_options() const {
        AgentOptions options;
        options.backoff.first = 5ms;
        options.backoff.ceiling = 20ms;
        options.handshake_timeout = 5s;
        return options;
    }

    std::unique_ptr<Agent> make_agent(std::optional<AgentOptions> options = std::nullopt) {
        AgentConfig identity(gateway->origin(), "machine-1", token);
        return std::make_unique<Agent>(ctx.get_executor(), gateway_access(identity), runtime,
                                       options ? *options : fast_options());
    }

    void run(Agent& agent, std::chrono::milliseconds limit = 30s) {
        quorlen::testing::run_on(
            ctx, [&] { return agent.run(); }, limit);
        gateway->check();
    }

    const std::string token = "device_credential_0123456789_abcdefghijklmnop";
    quorlen::testing::TempDir dir;
    quorlen::testing::GatewayCa ca;
    std::optional<quorlen::testing::TrustScope> trust;
    asio::io_context ctx;
    std::optional<quorlen::testing::TestGateway> gateway;
    FakeRuntime runtime{ctx};
};

}  // namespace quorlen::agent::test
