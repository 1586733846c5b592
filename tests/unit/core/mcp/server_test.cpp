#include "core/mcp/server.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/mcp/client.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace bj = boost::json;
namespace asio = boost::asio;
using quorlen::json::parse;
using quorlen::testing::run;

namespace quorlen::mcp {
namespace {

struct Fixture {
    int instruction_reads = 0;
    std::vector<std::pair<std::string, bj::object>> calls;
    Server server{ServerIdentity{"quorlen-mcp", "0.5.3", "What it is.",
                                 [this] { return "instructions #" + std::to_string(++instruction_reads); }},
                  ServerHandlers{[]() -> asio::awaitable<bj::object> {
                                     co_return bj::object{{"tools", bj::array{"t"}}};
                                 },
                                 [this](std::string name, bj::object arguments) -> asio::awaitable<bj::object> {
                                     if (name == "fails") throw MethodError("SOME_CODE", "it broke");
                                     if (name == "throws_int") throw 42;
                                     calls.emplace_back(name, arguments);
                                     co_return bj::object{{"content", bj::array{}}, {"isError", false}};
                                 }}};

    std::optional<bj::value> handle(const std::string& text) {
        return run([&] { return server.handle(parse(text)); });
    }
};

// An answer's error code, or 0 when the answer is a result.
std::int64_t error_code(const bj::value& answer) {
    const auto* err = answer.get_object().if_contains("error");
    return err ? err->at("code").as_int64() : 0;
}

TEST(McpServer, InitializeNegotiatesTheVersion) {
    struct Case {
        const char* requested;
        const char* answered;
    };
    const Case cases[] = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"2099-01-01", "2025-11-25"}, {"", "2025-11-25"},
    };
    Fixture f;
    for (const auto& c : cases) {
        auto answer =
            f.handle(std::string(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":")") +
                     c.requested + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        ASSERT_TRUE(answer) << c.requested;
        const auto& result = answer->at("result").as_object();
        EXPECT_EQ(answer->at("id"), bj::value(7));
        EXPECT_EQ(result.at("protocolVersion"), bj::value(c.answered)) << c.requested;
        EXPECT_EQ(result.at("capabilities"), parse(R"({"tools":{"listChanged":false}})"));
        bj::value expected_info = parse(R"({"name":"quorlen-mcp","version":"0.5.3"})");
        // The description field exists only in the newest revision.
        if (std::string(c.answered) == kLatestProtocolVersion) expected_info.as_object()["description"] = "What it is.";
        EXPECT_EQ(result.at("serverInfo"), expected_info) << c.requested;
    }
    // The instructions are read afresh for every initialize.
    auto again =
        f.handle(R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    EXPECT_EQ(again->at("result").at("instructions"), bj::value("instructions #7"));
}

TEST(McpServer, AnswersAndErrors) {
    struct Case {
        const char* name;
        const char* message;
        const char* answer;  // compact form of the whole answer
    };
    const Case cases[] = {
        {"ping", R"({"jsonrpc":"2.0","id":"a","method":"ping"})", R"({"jsonrpc":"2.0","id":"a","result":{}})"},
        {"ping with params", R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"_meta":{}}})",
         R"({"jsonrpc":"2.0","id":2,"result":{}})"},
        {"tools/list", R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{}})",
         R"({"jsonrpc":"2.0","id":3,"result":{"tools":["t"]}})"},
        {"unknown method", R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})"},
        {"handler failure", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"fails"}})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32603,"message":"it broke"}})"},
        {"handler throws a non-exception",
         R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"throws_int"}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32603,"message":"Internal error"}})"},
    };
    Fixture f;
    for (const auto& c : cases) {
        auto answer = f.handle(c.message);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(json::compact_ascii(*answer), c.answer) << c.name;
    }
}

TEST(McpServer, MalformedMessagesAndParams) {
    struct Case {
        const char* message;
        std::int64_t code;
        bj::value id;
    };
    const Case cases[] = {
        {"[]", -32600, nullptr},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, nullptr},
        {R"("ping")", -32600, nullptr},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600, 1},
        {R"({"id":1,"method":"ping"})", -32600, 1},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", -32600, 1},
        {R"({"jsonrpc":"2.0","id":1})", -32600, 1},
        {R"({"jsonrpc":"2.0"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","method":7})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", -32602, 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", -32602, 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":20251125}})", -32602, 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", -32602, 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":3}})", -32602, 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":[]}})", -32602, 1},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":null}})", -32602, 1},
    };
    Fixture f;
    for (const auto& c : cases) {
        auto answer = f.handle(c.message);
        ASSERT_TRUE(answer) << c.message;
        EXPECT_EQ(error_code(*answer), c.code) << c.message;
        EXPECT_EQ(answer->at("id"), c.id) << c.message;
        EXPECT_EQ(answer->at("jsonrpc"), bj::value("2.0")) << c.message;
        EXPECT_TRUE(answer->at("error").at("message").is_string()) << c.message;
    }
    EXPECT_TRUE(f.calls.empty());
}

TEST(McpServer, NotificationsAndResponsesGetNoAnswer) {
    const char* messages[] = {
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})",
        R"({"jsonrpc":"2.0","method":"no/such/thing"})",
        R"({"jsonrpc":"1.0","method":"ping"})",
        R"({"jsonrpc":"2.0","id":9,"result":{}})",
        R"({"jsonrpc":"2.0","id":9,"error":{"code":1,"message":"x"}})",
    };
    Fixture f;
    for (const char* m : messages) EXPECT_FALSE(f.handle(m)) << m;
    // A notification never runs a tool.
    EXPECT_TRUE(f.calls.empty());
}

TEST(McpServer, ToolsCallPassesNameAndArguments) {
    Fixture f;
    f.handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a","arguments":{"x":[1]}}})");
    f.handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"b"}})");
    ASSERT_EQ(f.calls.size(), 2u);
    EXPECT_EQ(f.calls[0].first, "a");
    EXPECT_EQ(f.calls[0].second, parse(R"({"x":[1]})").as_object());
    EXPECT_EQ(f.calls[1].first, "b");
    EXPECT_TRUE(f.calls[1].second.empty());
}

TEST(McpInMemoryClient, GoesThroughTheServer) {
    Fixture f;
    InMemoryClient client(f.server);
    auto init = run([&] { return client.open(); });
    EXPECT_EQ(init.at("protocolVersion"), bj::value("2025-11-25"));
    EXPECT_EQ(init.at("instructions"), bj::value("instructions #1"));
    run([&] { return client.ping(); });
    EXPECT_EQ(run([&] { return client.list_tools(); }), parse(R"({"tools":["t"]})").as_object());
    auto result = run([&] { return client.call_tool("echo", bj::object{{"k", "v"}}); });
    EXPECT_EQ(result.at("isError"), bj::value(false));
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].second, parse(R"({"k":"v"})").as_object());
    try {
        run([&] { return client.call_tool("fails", {}); });
        ADD_FAILURE() << "no ProtocolError";
    } catch (const ProtocolError& e) {
        EXPECT_EQ(e.code(), -32603);
        EXPECT_STREQ(e.what(), "it broke");
    }
}

}  // namespace
}  // namespace quorlen::mcp
