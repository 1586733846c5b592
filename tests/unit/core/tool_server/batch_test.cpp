// call_methods: argument validation, ordered batches, label blocks, summaries and error mapping.
#include "harness.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;

bj::object call(const char* method, bj::object command = {}, const char* id = nullptr) {
    bj::object c{{"method", method}, {"command", std::move(command)}};
    if (id) c["id"] = id;
    return c;
}

bj::object batch(bj::array calls) { return bj::object{{"calls", std::move(calls)}}; }

const bj::object& summary(const bj::object& result, std::size_t i) {
    return result.at("structuredContent").at("results").at(i).as_object();
}

std::string error_code(const bj::object& result) {
    return std::string(result.at("structuredContent").at("error").at("code").as_string());
}
std::string error_message(const bj::object& result) {
    return std::string(result.at("structuredContent").at("error").at("message").as_string());
}

TEST(CallMethods, RefusesMalformedArgumentsAndRunsNothing) {
    Harness h;
    const std::vector<std::pair<const char*, bj::object>> cases = {
        {"empty calls", bj::object{{"calls", bj::array{}}}},
        {"no arguments", bj::object{}},
        {"extra top-level key", bj::object{{"calls", bj::array{call("echo", {{"text", "x"}})}}, {"extra", 1}}},
        {"call without command", bj::object{{"calls", bj::array{bj::object{{"method", "echo"}}}}}},
        {"empty method name", batch({call("")})},
        {"id too long", batch({call("echo", {{"text", "x"}}, std::string(65, 'i').c_str())})},
        {"command not an object", bj::object{{"calls", bj::array{bj::object{{"method", "echo"}, {"command", "x"}}}}}},
    };
    for (const auto& [name, arguments] : cases) {
        const int before = handlers_started;
        bj::object result = h.call("call_methods", arguments);
        EXPECT_TRUE(result.at("isError").as_bool()) << name;
        EXPECT_EQ(error_code(result), "INVALID_COMMAND") << name;
        EXPECT_EQ(error_message(result).rfind("Invalid call_methods arguments: ", 0), 0u)
            << name << error_message(result);
        EXPECT_EQ(handlers_started, before) << name;
        // The one text block is the plain JSON text of the payload.
        EXPECT_EQ(texts(result).at(0), json::plain(result.at("structuredContent"))) << name;
    }
}

TEST(CallMethods, UnknownMethodInTheMiddleDoesNotStopTheBatch) {
    Harness h;
    bj::object result =
        h.call("call_methods",
               batch({call("echo", {{"text", "one"}}), call("no_such_method"), call("echo", {{"text", "three"}})}));
    EXPECT_FALSE(result.at("isError").as_bool());
    const bj::object& sc = result.at("structuredContent").as_object();
    // Key order is part of the contract.
    std::vector<std::string> keys;
    for (const auto& kv : sc) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"results", "total", "hasErrors"}));
    EXPECT_EQ(sc.at("total"), 3);
    EXPECT_EQ(sc.at("hasErrors"), true);

    EXPECT_EQ(
        texts(result),
        (std::vector<std::string>{
            R"({"call": {"index": 0, "method": "echo"}})",
            "one",
            R"({"call": {"index": 1, "method": "no_such_method"}})",
            R"({"error": {"code": "METHOD_NOT_FOUND", "message": "Unknown method. Use list_methods to discover available methods."}})",
            R"({"call": {"index": 2, "method": "echo"}})",
            "three",
        }));
    EXPECT_EQ(summary(result, 0).at("isError"), false);
    EXPECT_EQ(summary(result, 1).at("isError"), true);
    EXPECT_EQ(summary(result, 1).at("structuredContent").at("error").at("code"), "METHOD_NOT_FOUND");
    EXPECT_EQ(summary(result, 2).at("text"), "three");
}

TEST(CallMethods, IdsAreEchoedOnlyWhenGiven) {
    Harness h;
    bj::object result =
        h.call("call_methods", batch({call("echo", {{"text", "x"}}, "a1"), call("echo", {{"text", "y"}})}));
    EXPECT_EQ(texts(result).at(0), R"({"call": {"index": 0, "method": "echo", "id": "a1"}})");
    EXPECT_EQ(texts(result).at(2), R"({"call": {"index": 1, "method": "echo"}})");
    std::vector<std::string> keys;
    for (const auto& kv : summary(result, 0)) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"index", "method", "isError", "contentTypes", "id", "text"}));
    EXPECT_FALSE(summary(result, 1).contains("id"));
    EXPECT_FALSE(summary(result, 0).contains("structuredContent"));
}

TEST(CallMethods, SummariesDescribeEachResult) {
    Harness h;
    bj::object result = h.call("call_methods", batch({call("two_texts"), call("image_only"), call("structured"),
                                                      call("flagged_error"), call("nullish")}));
    EXPECT_EQ(summary(result, 0).at("text"), "first\nsecond");
    EXPECT_EQ(summary(result, 1).at("contentTypes"), (bj::array{"image"}));
    EXPECT_FALSE(summary(result, 1).contains("text"));
    EXPECT_EQ(summary(result, 2).at("structuredContent"), (bj::object{{"k", 1}}));
    EXPECT_EQ(summary(result, 3).at("isError"), true);
    EXPECT_EQ(result.at("structuredContent").at("hasErrors"), true);
    // Null-valued fields mean absent: they are left out of blocks, and a null structuredContent
    // gives no structuredContent in the summary.
    EXPECT_FALSE(summary(result, 4).contains("structuredContent"));
    const bj::array& content = result.at("content").as_array();
    EXPECT_EQ(content.back(), (bj::object{{"type", "text"}, {"text", "t"}}));
}

TEST(CallMethods, RichBlocksTravelUnchanged) {
    Harness h;
    bj::object result = h.call("call_methods", batch({call("all_blocks")}));
    const bj::array& content = result.at("content").as_array();
    ASSERT_EQ(content.size(), 6u);
    EXPECT_EQ(content[2], (bj::object{{"type", "image"}, {"data", "aW1n"}, {"mimeType", "image/png"}}));
    EXPECT_EQ(content[4].at("uri"), "file:///tmp/r.txt");
    EXPECT_EQ(content[5].at("resource").at("text"), "e");
    EXPECT_EQ(content[5].at("annotations").at("priority"), 0.5);
    EXPECT_EQ(summary(result, 0).at("contentTypes"),
              (bj::array{"text", "image", "audio", "resource_link", "resource"}));
    EXPECT_EQ(summary(result, 0).at("isError"), false);
}

TEST(CallMethods, FailuresBecomePerCallErrorResults) {
    Harness h;
    struct Case {
        const char* method;
        const char* code;
        std::string message_prefix;
    };
    const std::vector<Case> cases = {
        {"os_missing", "METHOD_EXECUTION_FAILED",
         "Operating system error: [Errno 2] No such file or directory: '/no/such/file'"},
        {"fs_missing", "METHOD_EXECUTION_FAILED", "Operating system error: [Errno 2] "},
        {"odd_block", "METHOD_EXECUTION_FAILED", "Method execution failed."},
        {"not_result", "METHOD_EXECUTION_FAILED", "Method execution failed."},
        {"plain_throw", "METHOD_EXECUTION_FAILED", "Method execution failed."},
        {"coded_error", "CUSTOM_FAILURE", "It broke."},
        {"forbidden_one", "METHOD_FORBIDDEN", "This identity is not permitted"},
        {"echo", "INVALID_COMMAND", "Invalid command for"},
    };
    bj::array calls;
    for (const Case& c : cases) calls.push_back(call(c.method));
    bj::object result = h.call("call_methods", batch(std::move(calls)));
    EXPECT_FALSE(result.at("isError").as_bool());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const bj::object& s = summary(result, i);
        EXPECT_EQ(s.at("isError"), true) << cases[i].method;
        EXPECT_EQ(s.at("structuredContent").at("error").at("code"), cases[i].code) << cases[i].method;
        const std::string message(s.at("structuredContent").at("error").at("message").as_string());
        EXPECT_EQ(message.rfind(cases[i].message_prefix, 0), 0u) << cases[i].method << ": " << message;
        // Internal exception texts never reach the client.
        EXPECT_EQ(message.find("internal detail"), std::string::npos);
    }
}

TEST(PublicTools, OnlyTheThreeToolsAreCallable) {
    Harness h;
    bj::object result = h.call("read_file", {{"path", "/etc/hostname"}});
    EXPECT_TRUE(result.at("isError").as_bool());
    EXPECT_EQ(error_code(result), "METHOD_NOT_FOUND");
    EXPECT_EQ(error_message(result),
              "Only list_methods, call_methods, and get_server_instructions are public MCP tools. Discover methods "
              "with list_methods and invoke them through call_methods.");
}

TEST(PublicTools, ListedInOrderWithTheirSchemasAndHints) {
    Harness h;
    const bj::array tools = h.list_tools().at("tools").as_array();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0].at("name"), "list_methods");
    EXPECT_EQ(tools[1].at("name"), "call_methods");
    EXPECT_EQ(tools[2].at("name"), "get_server_instructions");
    EXPECT_EQ(tools[2].at("inputSchema"),
              (bj::object{{"type", "object"}, {"properties", bj::object{}}, {"additionalProperties", false}}));
    EXPECT_EQ(
        tools[1].at("annotations"),
        (bj::object{
            {"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", false}, {"openWorldHint", true}}));
    EXPECT_EQ(tools[0].at("inputSchema").at("additionalProperties"), false);
    EXPECT_TRUE(tools[1].at("inputSchema").at("required").as_array().size() == 1);
    EXPECT_EQ(tools[0].at("description"), "List available Quorlen methods and their command schemas.");
}

TEST(ListMethods, ValidatesStrictlyAndReportsTheCatalog) {
    Harness h;
    for (const bj::object& bad : {bj::object{{"method", ""}}, bj::object{{"method", std::string(65, 'm')}},
                                  bj::object{{"include_schema", "yes"}}, bj::object{{"other", 1}}}) {
        bj::object result = h.call("list_methods", bad);
        EXPECT_EQ(error_code(result), "INVALID_COMMAND") << json::plain(bad);
        EXPECT_EQ(error_message(result).rfind("Invalid list_methods arguments: ", 0), 0u) << error_message(result);
    }
    bj::object all = h.call("list_methods", {});
    EXPECT_FALSE(all.at("isError").as_bool());
    EXPECT_EQ(texts(all).at(0), json::plain(all.at("structuredContent")));
    // The policy hides what it forbids.
    for (const bj::value& m : all.at("structuredContent").at("methods").as_array())
        EXPECT_NE(m.at("name"), "forbidden_one");

    bj::object one = h.call("list_methods", {{"method", "echo"}});
    EXPECT_EQ(one.at("structuredContent").at("methods").at(0).at("inputSchema").at("title"), "Echo");
    EXPECT_EQ(error_code(h.call("list_methods", {{"method", "forbidden_one"}})), "METHOD_FORBIDDEN");
    EXPECT_EQ(error_code(h.call("list_methods", {{"method", "missing"}})), "METHOD_NOT_FOUND");
}

}  // namespace
}  // namespace quorlen::testing
