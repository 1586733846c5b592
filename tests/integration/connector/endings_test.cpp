// How sessions and the connector end: close codes, refused upgrades, bad handshakes, frame faults,
// the update shutdown and an untrusted gateway.
#include "connector_fixture.hpp"

namespace quorlen::agent::test {
namespace {

// A second connection that proves the agent reconnected, then ends it.
asio::awaitable<void> revoke(GatewaySession& s) {
    co_await s.open_session();
    co_await s.close(4003);
}

struct Ending {
    const char* name;
    quorlen::testing::GatewayScript script;
    AgentStatus status;  // revoked here means: reconnected, then revoked by the second connection
};

TEST_F(ConnectorTest, CloseCodesAndRefusalsEndTheAgentOrLeadToAReconnection) {
    auto closing = [](std::uint16_t code) {
        return [code](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            co_await s.close(code);
        };
    };
    // The gateway's close frame, then TCP gone without a TLS close-notify.
    auto dropping = [](std::uint16_t code) {
        return [code](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            co_await s.close_and_drop(code);
        };
    };
    auto refusing = [](int status) {
        return [status](GatewaySession& s) -> asio::awaitable<void> { co_await s.refuse(status); };
    };
    const std::vector<Ending> endings = {
        {"close 4001", closing(4001), AgentStatus::replaced},
        {"close 4003", closing(4003), AgentStatus::revoked},
        {"refused 401", refusing(401), AgentStatus::unauthorized},
        {"refused 403", refusing(403), AgentStatus::unauthorized},
        {"close 4003 before the handshake",
         [](GatewaySession& s) -> asio::awaitable<void> {
             co_await s.accept();
             co_await s.close(4003);
         },
         AgentStatus::revoked},
        {"close 4003 then TCP dropped", dropping(4003), AgentStatus::revoked},
        {"close 4001 then TCP dropped", dropping(4001), AgentStatus::replaced},
        {"close 4000 then TCP dropped", dropping(4000), AgentStatus::revoked},
        {"normal closure", closing(1000), AgentStatus::revoked},
        {"close 4000", closing(4000), AgentStatus::revoked},
        {"close 4002", closing(4002), AgentStatus::revoked},
        {"refused 302", refusing(302), AgentStatus::revoked},
        {"refused 503", refusing(503), AgentStatus::revoked},
        {"refused 404", refusing(404), AgentStatus::revoked},
        {"dropped before the upgrade answer", [](GatewaySession&) -> asio::awaitable<void> { co_return; },
         AgentStatus::revoked},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        auto agent = make_agent();
        gateway->script({e.script, revoke});
        const int before = gateway->connections();
        run(*agent);
        EXPECT_EQ(agent->status(), e.status);
        const bool reconnected =
            std::string_view(e.name).find("4003") == std::string_view::npos && e.status == AgentStatus::revoked;
        EXPECT_EQ(gateway->connections() - before, reconnected ? 2 : 1);
    }
}

TEST_F(ConnectorTest, ABadOrLateHandshakeFailsTheAttemptWhichIsRetried) {
    auto options = fast_options();
    options.handshake_timeout = 200ms;
    auto sending = [](std::function<std::string(const std::string&)> text) {
        return [text](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.send(text(s.header("X-Agent-Boot")));
            co_await s.wait_closed();  // the agent gives up on this connection
        };
    };
    auto object = [](std::string middle) {
        return [middle](const std::string& boot) {
            return R"({"type":"ready",)" + middle + R"(,"boot_id":")" + boot + R"("})";
        };
    };
    const std::vector<std::pair<const char*, quorlen::testing::GatewayScript>> variants = {
        {"extra key", sending(object(R"("protocol":1,"extra":true)"))},
        {"protocol 2", sending(object(R"("protocol":2)"))},
        {"protocol as text", sending(object(R"("protocol":"1")"))},
        {"protocol 1.0", sending(object(R"("protocol":1.0)"))},
        {"protocol true", sending(object(R"("protocol":true)"))},
        {"other boot id", sending([](const std::string&) {
             return std::string(R"({"type":"ready","protocol":1,"boot_id":"ffffffffffffffffffffffffffffffff"})");
         })},
        {"type other", sending([](const std::string& boot) {
             return R"({"type":"hello","protocol":1,"boot_id":")" + boot + R"("})";
         })},
        {"not JSON", sending([](const std::string&) { return std::string("ready"); })},
        {"an array", sending([](const std::string&) { return std::string("[1]"); })},
        {"nothing in time", [](GatewaySession& s) -> asio::awaitable<void> { co_await s.wait_closed(); }},
    };
    for (const auto& [name, script] : variants) {
        SCOPED_TRACE(name);
        auto agent = make_agent(options);
        const int before = gateway->connections();
        gateway->script({script, revoke});
        run(*agent);
        EXPECT_EQ(agent->status(), AgentStatus::revoked);
        EXPECT_EQ(gateway->connections() - before, 2);
    }
}

TEST_F(ConnectorTest, AFrameFaultEndsTheSessionAndTheAgentReconnects) {
    auto chunk = [](std::string mid, bj::value seq, std::int64_t total, std::string data) {
        return json::compact_ascii(
            bj::object{{"frame", "chunk"}, {"mid", mid}, {"seq", seq}, {"total", total}, {"data", data}});
    };
    const std::vector<std::pair<const char*, std::vector<std::string>>> faults = {
        {"chunk 2 after chunk 0", {chunk("m1", 0, 3, "{\"a\""), chunk("m1", 2, 3, "}")}},
        {"first chunk not 0", {chunk("m1", 1, 2, "{}")}},
        {"changed total", {chunk("m1", 0, 3, "{"), chunk("m1", 1, 2, "}")}},
        {"seq as a fraction", {chunk("m1", 0.0, 1, "{}")}},
        {"payload not an object", {chunk("m1", 0, 2, "[1"), chunk("m1", 1, 2, "]")}},
        {"not JSON", {"{\"type\":"}},
        {"not an object", {"[\"request\"]"}},
    };
    for (const auto& [name, frames] : faults) {
        SCOPED_TRACE(name);
        auto agent = make_agent();
        const int before = gateway->connections();
        bool served_before_fault = false;
        gateway->script({[&, frames = frames](GatewaySession& s) -> asio::awaitable<void> {
                             co_await s.open_session();
                             auto first_ping = request(s, "rpc", "w0", {{"method", "ping"}});
                             auto ping = co_await exchange(s, std::move(first_ping));
                             served_before_fault = ping.at("wire_id") == "w0";
                             for (const auto& f : frames) co_await s.send(f);
                             co_await s.wait_closed();
                         },
                         revoke});
        run(*agent);
        EXPECT_TRUE(served_before_fault);
        EXPECT_EQ(agent->status(), AgentStatus::revoked);
        EXPECT_EQ(gateway->connections() - before, 2);
    }
}

TEST_F(ConnectorTest, UpdateShutdownWaitsForRunningWorkThenClosesTheConnection) {
    auto agent = make_agent();
    bool granted_while_running = true;
    gateway->script({[&](GatewaySession& s) -> asio::awaitable<void> {
        co_await s.open_session();
        auto held_execute =
            request(s, "execute", "w1",
                    {{"request_id", "r1"}, {"method", "tools/call"}, {"params", batch_params({{"hold", true}})}});
        co_await s.send_json(std::move(held_execute));
        co_await until([&] { return runtime.executions == 1; });
        granted_while_running = co_await agent->request_update_shutdown();
        auto ping_request = request(s, "rpc", "w2", {{"method", "ping"}});
        auto ping = co_await exchange(s, std::move(ping_request));
        EXPECT_TRUE(ping.contains("value"));  // still accepting
        runtime.release();
        auto done = co_await s.receive_message();
        EXPECT_EQ(done.at("wire_id"), "w1");
        EXPECT_TRUE(co_await agent->request_update_shutdown());
        co_await s.wait_closed();
    }});
    run(*agent);
    EXPECT_FALSE(granted_while_running);
    EXPECT_EQ(agent->status(), AgentStatus::update);
    EXPECT_EQ(gateway->connections(), 1);
}

TEST_F(ConnectorTest, UpdateShutdownDuringTheBackOffWaitEndsTheRun) {
    auto options = fast_options();
    options.backoff.first = 60s;  // a wait the test would notice
    options.backoff.ceiling = 60s;
    auto agent = make_agent(options);
    gateway->script({[](GatewaySession& s) -> asio::awaitable<void> { co_await s.refuse(503); }});
    bool granted = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            co_await until([&] { return agent->status() == AgentStatus::reconnecting; });
            granted = co_await agent->request_update_shutdown();
        },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    run(*agent, 10s);
    EXPECT_TRUE(granted);
    EXPECT_EQ(agent->status(), AgentStatus::update);
    EXPECT_EQ(gateway->connections(), 1);
}

TEST_F(ConnectorTest, ACancelledRunStillSendsItsCloseFrameAndDoesNotReconnect) {
    auto agent = make_agent();
    asio::cancellation_signal interrupt;
    std::optional<std::uint16_t> code;
    gateway->script({[&](GatewaySession& s) -> asio::awaitable<void> {
        co_await s.open_session();
        interrupt.emit(asio::cancellation_type::terminal);  // the operator's interrupt
        co_await s.wait_closed();
        code = s.agent_close_code;
    }});
    bool ended = false;
    std::exception_ptr outcome;
    asio::co_spawn(ctx, agent->run(), asio::bind_cancellation_slot(interrupt.slot(), [&](std::exception_ptr e) {
                       outcome = e;
                       ended = true;
                   }));
    quorlen::testing::run_on(ctx, [&]() -> asio::awaitable<void> {
        co_await until([&] { return ended && code.has_value(); });
        co_await sleep_for(50ms);  // time enough for a reconnection that must not come
    });
    gateway->check();
    EXPECT_TRUE(outcome) << "a cancelled run ends by cancellation";
    EXPECT_EQ(code, std::optional<std::uint16_t>(1000));
    EXPECT_FALSE(is_final(agent->status()));
    EXPECT_EQ(gateway->connections(), 1);
}

TEST_F(ConnectorTest, AGatewayThatIsNotTrustedIsNeverTalkedTo) {
    quorlen::testing::GatewayCa stranger;
    std::filesystem::create_directories(dir / "stranger");
    const std::vector<std::pair<const char*, std::function<void()>>> setups = {
        {"only the default trust", [&] { trust.reset(); }},
        {"another CA trusted", [&] { trust.emplace(stranger, dir / "stranger"); }},
        {"certificate for another name",
         [&] { gateway.emplace(ctx.get_executor(), ca.issue({"gateway.example"}, {})); }},
    };
    for (const auto& [name, setup] : setups) {
        SCOPED_TRACE(name);
        setup();
        int attempts = 0;
        auto options = fast_options();
        options.random = [&] { return ++attempts, 0.0; };  // one draw per failed attempt
        auto agent = make_agent(options);
        gateway->script({revoke});
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                co_await until([&] { return attempts >= 3; });
                co_await agent->request_update_shutdown();
            },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
        run(*agent);
        EXPECT_EQ(agent->status(), AgentStatus::update);
        EXPECT_EQ(gateway->connections(), 0);
        trust.emplace(ca, dir.path());
    }
}

}  // namespace
}  // namespace quorlen::agent::test
