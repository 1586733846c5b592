// The connector on a scripted connection and a fake clock: the session, how each ending of an
// attempt decides between reconnecting and stopping, and the back-off between attempts.
#include "agent/connector.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_connection.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorlen::agent {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;
using testing::ScriptedConnection;

// Answers every request with the method's name.
class EchoRuntime : public Dispatcher {
public:
    asio::awaitable<bj::object> dispatch(std::string method, bj::object) override {
        co_return bj::object{{"method", method}};
    }
};

// One agent on a fake clock whose attempts a ScriptedDialer answers. Back-off waits are
// predictable: the random source always draws the top of the interval (1 s, then 2 s, ...).
struct Rig {
    asio::io_context ctx;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    testing::ScriptedDialer gateway{ctx.get_executor()};
    EchoRuntime runtime;
    Agent agent{ctx.get_executor(), GatewayAccess{"wss://gateway.test/agent/m1", std::string(40, 'k')}, runtime,
                options()};
    testing::Spawned<void> running;

    AgentOptions options() {
        AgentOptions o;
        o.clock = clock;
        o.connect = gateway.connect();
        o.random = [] { return 1.0; };
        o.host = HostFacts{"host", "Linux", "3.11.0"};
        return o;
    }

    ~Rig() {
        // The loop's coroutines use the agent: end them before it goes.
        if (!running.done) running.cancel();
        testing::drive(
            ctx, [&] { return running.done; }, 5s);
        settle();
    }

    void start() {
        testing::spawn_into(ctx, agent.run(), running);
        settle();
    }
    void settle() { testing::settle(ctx); }
    void advance(std::chrono::steady_clock::duration d) {
        clock->advance(d);
        settle();
    }

    // Answers the agent's connection with the gateway's handshake.
    void handshake(ScriptedConnection& c) {
        c.push(json::compact_ascii(bj::object{{"type", "ready"}, {"protocol", 1}, {"boot_id", agent.boot_id()}}));
        settle();
    }

    // How `run` ended: "succeeded" or its failure.
    std::string outcome() {
        return testing::failure_of([&] {
            if (running.error) std::rethrow_exception(running.error);
        });
    }
};

TEST(Connector, HandshakeThenRequestsRepliesAndHeartbeatsOnTheClock) {
    Rig r;
    auto c = r.gateway.accept();
    r.start();
    ASSERT_EQ(r.gateway.attempts().size(), 1u);
    const auto& attempt = r.gateway.attempts()[0];
    EXPECT_EQ(attempt.url, "wss://gateway.test/agent/m1");
    EXPECT_EQ(attempt.headers.at(0),
              (std::pair<std::string, std::string>{"Authorization", "Bearer " + std::string(40, 'k')}));
    EXPECT_TRUE(c->sent().empty());  // nothing before the gateway's handshake

    r.handshake(*c);
    EXPECT_EQ(r.agent.status(), AgentStatus::online);
    ASSERT_EQ(c->sent().size(), 2u);
    EXPECT_EQ(c->sent()[0], heartbeat_payload_text(r.agent.heartbeat_payload()));
    EXPECT_EQ(c->sent()[1], heartbeat_text);

    c->push(json::compact_ascii(bj::object{{"type", "request"},
                                           {"wire_id", "w1"},
                                           {"boot_id", r.agent.boot_id()},
                                           {"action", "rpc"},
                                           {"method", "ping"}}));
    c->push(std::string(heartbeat_answer_text));  // ignored
    r.settle();
    ASSERT_EQ(c->sent().size(), 3u);
    EXPECT_EQ(c->sent()[2],
              R"({"type":"reply","wire_id":"w1","boot_id":")" + r.agent.boot_id() + R"(","value":{"method":"ping"}})");

    r.advance(15s - 1ms);
    EXPECT_EQ(c->sent().size(), 3u);
    r.advance(1ms);
    ASSERT_EQ(c->sent().size(), 4u);
    EXPECT_EQ(c->sent()[3], heartbeat_text);

    c->push_close(4003);
    r.settle();
    ASSERT_TRUE(r.running.done);
    EXPECT_EQ(r.outcome(), "succeeded");
    EXPECT_EQ(r.agent.status(), AgentStatus::revoked);
    EXPECT_EQ(r.gateway.attempts().size(), 1u);
}

TEST(Connector, ResultsExpireOnTheAgentsClock) {
    Rig r;
    auto c = r.gateway.accept();
    r.start();
    r.handshake(*c);
    auto execute = [&](std::string wire_id) {
        bj::object params{{"name", "call_methods"}, {"arguments", bj::object{}}};
        c->push(json::compact_ascii(bj::object{{"type", "request"},
                                               {"wire_id", wire_id},
                                               {"boot_id", r.agent.boot_id()},
                                               {"action", "execute"},
                                               {"request_id", "r1"},
                                               {"method", "tools/call"},
                                               {"params", params}}));
        r.settle();
        return json::parse(c->sent().back()).as_object();
    };
    EXPECT_EQ(execute("w1").at("value"), (bj::object{{"method", "tools/call"}}));
    r.advance(MemoryRequests::default_ttl - 1s);
    EXPECT_EQ(execute("w2").at("value"), (bj::object{{"method", "tools/call"}}));  // kept: answered again
    r.advance(1s);
    EXPECT_EQ(execute("w3").at("error"), "RESULT_EXPIRED_NO_REPLAY");
}

// Plays an agent's first attempt: the gateway refuses it with `failure`.
std::function<void(Rig&)> refused(std::exception_ptr failure) {
    return [=](Rig& r) {
        r.gateway.refuse(failure);
        r.start();
    };
}

// Plays an agent's first attempt: the gateway accepts it, sends its handshake when `ready`, then
// does `then`.
std::function<void(Rig&)> connected(bool ready, std::function<void(Rig&, ScriptedConnection&)> then) {
    return [=](Rig& r) {
        auto c = r.gateway.accept();
        r.start();
        if (ready) r.handshake(*c);
        then(r, *c);
        r.settle();
    };
}

std::function<void(Rig&, ScriptedConnection&)> closing(std::uint16_t code) {
    return [code](Rig&, ScriptedConnection& c) { c.push_close(code); };
}

// What ends an attempt for good: the gateway's final close codes, a refused credential, and a
// programming error or bad local value (an InvalidArgument), which no reconnection mends.
TEST(Connector, AttemptsThatEndTheLoop) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> play;
        AgentStatus status;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"revoked", connected(true, closing(4003)), AgentStatus::revoked, "succeeded"},
        {"replaced", connected(true, closing(4001)), AgentStatus::replaced, "succeeded"},
        {"revoked before the handshake", connected(false, closing(4003)), AgentStatus::revoked, "succeeded"},
        {"credential refused", refused(std::make_exception_ptr(net::UpgradeRefused(401))), AgentStatus::unauthorized,
         "succeeded"},
        {"credential forbidden", refused(std::make_exception_ptr(net::UpgradeRefused(403))), AgentStatus::unauthorized,
         "succeeded"},
        {"invalid argument",
         refused(std::make_exception_ptr(InvalidArgument("WebSocket address must be a wss:// URL"))),
         AgentStatus::offline, "InvalidArgument: WebSocket address must be a wss:// URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.play(r);
        ASSERT_TRUE(r.running.done);
        EXPECT_EQ(r.outcome(), c.outcome);
        EXPECT_EQ(r.agent.status(), c.status);
        EXPECT_EQ(r.gateway.attempts().size(), 1u);
    }
}

// Every retried ending waits out the back-off on the agent's clock, then connects again.
TEST(Connector, RetriedFailuresReconnectAfterTheBackoff) {
    const std::vector<std::pair<const char*, std::function<void(Rig&)>>> cases = {
        {"connection refused",
         refused(std::make_exception_ptr(boost::system::system_error(asio::error::connection_refused)))},
        {"open timed out", refused(std::make_exception_ptr(TimeoutError("WebSocket connection timed out")))},
        {"upgrade answered 502", refused(std::make_exception_ptr(net::UpgradeRefused(502)))},
        {"transport dropped", connected(true, [](Rig&, ScriptedConnection& c) { c.drop(); })},
        {"closed normally", connected(true, closing(1000))},
        {"invalid handshake", connected(false,
                                        [](Rig& r, ScriptedConnection& c) {
                                            c.push(R"({"type":"ready","protocol":2,"boot_id":")" + r.agent.boot_id() +
                                                   R"("})");
                                        })},
        {"invalid frame", connected(true, [](Rig&, ScriptedConnection& c) { c.push("[1]"); })},
        {"handshake timed out", connected(false, [](Rig& r, ScriptedConnection&) { r.advance(15s); })},
    };
    for (const auto& [name, fail_first_attempt] : cases) {
        SCOPED_TRACE(name);
        Rig r;
        fail_first_attempt(r);
        ASSERT_FALSE(r.running.done) << r.outcome();
        EXPECT_EQ(r.agent.status(), AgentStatus::reconnecting);
        auto second = r.gateway.accept();
        r.advance(1s - 1ms);
        EXPECT_EQ(r.gateway.attempts().size(), 1u);
        r.advance(1ms);
        ASSERT_EQ(r.gateway.attempts().size(), 2u);
        r.handshake(*second);
        EXPECT_EQ(r.agent.status(), AgentStatus::online);
        second->push_close(4003);
        r.settle();
        ASSERT_TRUE(r.running.done);
        EXPECT_EQ(r.outcome(), "succeeded");
    }
}

TEST(Connector, QuickFailuresDoubleTheWaitAndAGrantedUpdateCutsItShort) {
    Rig r;
    const auto refused = std::make_exception_ptr(boost::system::system_error(asio::error::connection_refused));
    r.gateway.refuse(refused);
    r.gateway.refuse(refused);
    r.start();
    r.advance(1s);
    ASSERT_EQ(r.gateway.attempts().size(), 2u);
    r.advance(2s - 1ms);  // the second wait is twice the first
    EXPECT_EQ(r.gateway.attempts().size(), 2u);

    EXPECT_TRUE(testing::run_on(r.ctx, [&] { return r.agent.request_update_shutdown(); }));
    r.settle();
    ASSERT_TRUE(r.running.done);
    EXPECT_EQ(r.outcome(), "succeeded");
    EXPECT_EQ(r.agent.status(), AgentStatus::update);
    EXPECT_EQ(r.gateway.attempts().size(), 2u);
}

}  // namespace
}  // namespace quorlen::agent
