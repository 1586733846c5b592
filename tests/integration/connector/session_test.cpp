// The connector against the test gateway over loopback TLS: a whole session, work that must run
// once across sessions, every reply error, and heartbeats.
#include "connector_fixture.hpp"

namespace quorlen::agent::test {
namespace {

TEST_F(ConnectorTest, FullSessionAnswersRpcAndExecuteThenEndsWhenRevoked) {
    auto agent = make_agent();
    std::string payload_text, after_payload;
    std::map<std::string, std::string> headers;
    gateway->script({[&](GatewaySession& s) -> asio::awaitable<void> {
        for (auto name : {"Authorization", "X-Agent-Boot", "X-Agent-Protocol", "X-Agent-Version"})
            headers[name] = s.header(name);
        headers["target"] = s.target();
        co_await s.accept();
        co_await s.ready();
        payload_text = (co_await s.receive()).value();
        after_payload = (co_await s.receive()).value();
        const std::string boot = s.header("X-Agent-Boot");

        auto first_ping = request(s, "rpc", "w1", {{"method", "ping"}});
        auto ping = co_await exchange(s, std::move(first_ping));
        EXPECT_EQ(json::compact_ascii(ping),
                  R"({"type":"reply","wire_id":"w1","boot_id":")" + boot + R"(","value":{}})");

        auto executed_request =
            request(s, "execute", "w2", {{"request_id", "r1"}, {"method", "tools/call"}, {"params", batch_params()}});
        auto executed = co_await exchange(s, std::move(executed_request));
        EXPECT_EQ(executed.at("value").at("structuredContent").at("run"), 1);
        EXPECT_FALSE(executed.contains("error"));

        auto lookup_request = request(s, "lookup", "w3", {{"request_id", "r1"}});
        auto looked = co_await exchange(s, std::move(lookup_request));
        EXPECT_EQ(looked.at("value").at("status"), "completed");
        EXPECT_EQ(looked.at("value").at("result"), executed.at("value"));
        co_await s.close(4003);
    }});
    run(*agent);

    EXPECT_EQ(agent->status(), AgentStatus::revoked);
    EXPECT_EQ(headers["Authorization"], "Bearer " + token);
    EXPECT_EQ(headers["X-Agent-Boot"], agent->boot_id());
    EXPECT_EQ(agent->boot_id().size(), 32u);
    EXPECT_EQ(headers["X-Agent-Protocol"], "1");
    EXPECT_EQ(headers["X-Agent-Version"], "0.5.3");
    EXPECT_EQ(headers["target"], "/agent/machine-1");
    EXPECT_EQ(payload_text, heartbeat_payload_text(agent->heartbeat_payload()));
    EXPECT_EQ(payload_text.rfind(R"({"type": "heartbeat", "boot_id": ")" + agent->boot_id() + R"(", "hostname": ")", 0),
              0u);
    EXPECT_EQ(after_payload, "fleet-heartbeat-v1");
    EXPECT_EQ(runtime.executions, 1);
}

TEST_F(ConnectorTest, TheSameExecuteOnTwoSessionsRunsOnce) {
    auto agent = make_agent();
    bj::object params = batch_params({{"hold", true}, {"size", 5}});
    bj::object reordered{
        {"arguments", bj::object{{"size", 5}, {"hold", true}, {"calls", params.at("arguments").at("calls")}}},
        {"name", "call_methods"}};
    gateway->script({
        [&](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            auto held_execute =
                request(s, "execute", "w1", {{"request_id", "r1"}, {"method", "tools/call"}, {"params", params}});
            co_await s.send_json(std::move(held_execute));
            co_await until([&] { return runtime.executions == 1; });
            co_await s.close(1000);  // the session ends while the work runs
        },
        [&](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            auto running_request = request(s, "lookup", "w2", {{"request_id", "r1"}});
            auto running = co_await exchange(s, std::move(running_request));
            EXPECT_EQ(json::compact_ascii(running.at("value")), R"({"status":"running"})");
            auto repeated_execute =
                request(s, "execute", "w3", {{"request_id", "r1"}, {"method", "tools/call"}, {"params", reordered}});
            co_await s.send_json(std::move(repeated_execute));
            co_await sleep_for(20ms);
            runtime.release();
            auto reply = co_await s.receive_message();
            EXPECT_EQ(reply.at("wire_id"), "w3");
            EXPECT_EQ(reply.at("value").at("structuredContent").at("run"), 1);
            EXPECT_EQ(reply.at("value").at("content").at(0).at("text"), "xxxxx");
            co_await s.close(4001);
        },
    });
    run(*agent);
    EXPECT_EQ(agent->status(), AgentStatus::replaced);
    EXPECT_EQ(runtime.executions, 1);
    EXPECT_EQ(gateway->connections(), 2);
}

TEST_F(ConnectorTest, LookupAfterAReconnectReadsTheKeptResult) {
    auto agent = make_agent();
    bj::object first;
    gateway->script({
        [&](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            auto first_request = request(s, "execute", "w1",
                                         {{"request_id", "r2"}, {"method", "tools/call"}, {"params", batch_params()}});
            first = co_await exchange(s, std::move(first_request));
            co_await s.close(4000);
        },
        [&](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            auto looked_request = request(s, "lookup", "w2", {{"request_id", "r2"}});
            auto looked = co_await exchange(s, std::move(looked_request));
            EXPECT_EQ(looked.at("value").at("status"), "completed");
            EXPECT_EQ(looked.at("value").at("result"), first.at("value"));
            auto unknown_request = request(s, "lookup", "w3", {{"request_id", "never"}});
            auto unknown = co_await exchange(s, std::move(unknown_request));
            EXPECT_EQ(json::compact_ascii(unknown.at("value")),
                      R"({"status":"unknown","reason":"RESULT_EXPIRED_OR_AGENT_RESTARTED","replaySafe":false})");
            co_await s.close(4003);
        },
    });
    run(*agent);
    EXPECT_EQ(runtime.executions, 1);
}

struct ErrorCase {
    const char* name;
    std::function<bj::object(GatewaySession&)> message;
    const char* error;
};

TEST_F(ConnectorTest, EveryReplyErrorCodeComesBackForItsCause) {
    auto options = fast_options();
    auto clock = std::make_shared<quorlen::testing::FakeClock>();
    options.clock = clock;  // results expire when the test says
    options.result_ttl = 50ms;
    options.max_requests = 3;
    auto agent = make_agent(options);
    auto execute = [](std::string id, bj::object args = {}) {
        return [id, args](GatewaySession& s) {
            return request(s, "execute", "w",
                           {{"request_id", id}, {"method", "tools/call"}, {"params", batch_params(args)}});
        };
    };
    auto failing_rpc = [](std::string fail) {
        return [fail](GatewaySession& s) {
            return request(
                s, "rpc", "w",
                {{"method", "tools/call"},
                 {"params", bj::object{{"name", "list_methods"}, {"arguments", bj::object{{"fail", fail}}}}}});
        };
    };
    const std::vector<ErrorCase> cases = {
        {"type reply",
         [](GatewaySession& s) {
             auto m = request(s, "rpc", "w", {{"method", "ping"}});
             m["type"] = "reply";
             return m;
         },
         "INVALID_REQUEST"},
        {"bad wire id",
         [](GatewaySession& s) {
             return request(s, "rpc", "no spaces", {{"method", "ping"}});
         },
         "INVALID_REQUEST"},
        {"earlier boot",
         [](GatewaySession& s) {
             auto m = request(s, "rpc", "w", {{"method", "ping"}});
             m["boot_id"] = "00000000000000000000000000000000";
             return m;
         },
         "AGENT_RESTARTED"},
        {"params null",
         [](GatewaySession& s) {
             return request(s, "rpc", "w", {{"method", "ping"}, {"params", nullptr}});
         },
         "INVALID_ARGUMENTS"},
        {"lookup without id", [](GatewaySession& s) { return request(s, "lookup", "w"); }, "INVALID_REQUEST_ID"},
        {"rpc call_methods",
         [](GatewaySession& s) {
             return request(s, "rpc", "w", {{"method", "tools/call"}, {"params", batch_params()}});
         },
         "UNSAFE_RPC"},
        {"execute list_methods",
         [](GatewaySession& s) {
             return request(
                 s, "execute", "w",
                 {{"request_id", "r9"}, {"method", "tools/call"}, {"params", bj::object{{"name", "list_methods"}}}});
         },
         "INVALID_EXECUTION"},
        {"unknown action", [](GatewaySession& s) { return request(s, "replay", "w"); }, "INVALID_ACTION"},
        {"first run", execute("r1"), ""},
        {"same id other command", execute("r1", {{"size", 3}}), "REQUEST_ID_CONFLICT"},
        {"second id", execute("r2"), ""},
        {"expired", execute("r2"), "RESULT_EXPIRED_NO_REPLAY"},
        {"third id", execute("r3"), ""},
        {"fourth id", execute("r4"), "AGENT_REQUEST_CAPACITY"},
        {"known id at capacity", execute("r1", {{"size", 3}}), "REQUEST_ID_CONFLICT"},
        {"unsupported tool", failing_rpc("code:UNSUPPORTED_PUBLIC_TOOL"), "UNSUPPORTED_PUBLIC_TOOL"},
        {"unsupported method", failing_rpc("code:UNSUPPORTED_RPC_METHOD"), "UNSUPPORTED_RPC_METHOD"},
        {"runtime arguments", failing_rpc("code:INVALID_ARGUMENTS"), "INVALID_ARGUMENTS"},
        {"invalid value in words", failing_rpc("invalid:Bad value in words"), "INVALID_REQUEST"},
        {"a message is no code", failing_rpc("invalid:LOOKS_LIKE_A_CODE"), "INVALID_REQUEST"},
        {"anything else", failing_rpc("boom"), "AGENT_OPERATION_FAILED"},
    };
    gateway->script({[&](GatewaySession& s) -> asio::awaitable<void> {
        co_await s.open_session();
        for (const auto& c : cases) {
            if (std::string_view(c.name) == "expired") clock->advance(50ms);
            bj::object message = c.message(s);
            auto reply = co_await exchange(s, message);
            EXPECT_EQ(reply.at("type"), "reply") << c.name;
            EXPECT_EQ(reply.at("wire_id"), message.at("wire_id")) << c.name;
            EXPECT_EQ(reply.at("boot_id").as_string(), s.header("X-Agent-Boot")) << c.name;
            if (*c.error) {
                EXPECT_EQ(reply.at("error"), c.error) << c.name;
                EXPECT_FALSE(reply.contains("value")) << c.name;
                EXPECT_EQ(reply.size(), 4u) << c.name;
            } else {
                EXPECT_TRUE(reply.contains("value")) << c.name;
                EXPECT_FALSE(reply.contains("error")) << c.name;
            }
        }
        co_await s.close(4003);
    }});
    run(*agent);
    EXPECT_EQ(runtime.executions, 3);
}

TEST_F(ConnectorTest, AGrantedShutdownAnswersLaterRequestsDraining) {
    auto agent = make_agent();
    EXPECT_TRUE(quorlen::testing::run_on(ctx, [&] { return agent->request_update_shutdown(); }));
    EXPECT_EQ(agent->status(), AgentStatus::update);
    bj::object message{
        {"type", "request"}, {"wire_id", "w5"}, {"boot_id", agent->boot_id()}, {"action", "rpc"}, {"method", "ping"}};
    auto reply = quorlen::testing::run_on(ctx, [&] { return agent->handle(message); });
    EXPECT_EQ(json::compact_ascii(reply),
              R"({"type":"reply","wire_id":"w5","boot_id":")" + agent->boot_id() + R"(","error":"AGENT_DRAINING"})");
    run(*agent);  // ends at once: no session is served after the grant
    EXPECT_EQ(gateway->connections(), 0);
    EXPECT_EQ(runtime.dispatches, 0);
}

TEST_F(ConnectorTest, HeartbeatsRepeatAndTheirAnswersAreIgnored) {
    auto options = fast_options();
    options.heartbeat_interval = 20ms;
    auto agent = make_agent(options);
    gateway->script({[&](GatewaySession& s) -> asio::awaitable<void> {
        co_await s.open_session();
        while (s.heartbeats < 4) {
            auto text = co_await s.receive();
            if (!text || *text != "fleet-heartbeat-v1") throw std::runtime_error("expected a heartbeat");
            ++s.heartbeats;
            co_await s.send("fleet-heartbeat-ok-v1");
        }
        auto ping_request = request(s, "rpc", "w1", {{"method", "ping"}});
        auto ping = co_await exchange(s, std::move(ping_request));
        EXPECT_EQ(ping.at("wire_id"), "w1");
        co_await s.close(4003);
    }});
    run(*agent);
    EXPECT_EQ(agent->status(), AgentStatus::revoked);
}

}  // namespace
}  // namespace quorlen::agent::test
