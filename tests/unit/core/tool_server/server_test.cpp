// get_server_instructions, the instructions template and its fallbacks, audit events, principals,
// cancellation, result validation and timestamps.
#include "harness.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/instructions.hpp"
#include "core/tool_server_info.hpp"
#include "core/tool_server_results.hpp"
#include "platform/crypto.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <regex>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace asio = boost::asio;

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Instructions, TemplateIsRenderedWithFolderAndPrettyCatalog) {
    const std::string text =
        render_server_instructions("/srv/projects", bj::object{{"roots", bj::array{}}, {"skills", bj::array{"技能"}}});
    EXPECT_EQ(text.rfind("## 強制初始化流程（MANDATORY）\n\n", 0), 0u);
    EXPECT_NE(text.find("請在 `/srv/projects` 下建立新的專案資料夾"), std::string::npos);
    EXPECT_TRUE(ends_with(text, "```json\n{\n  \"roots\": [],\n  \"skills\": [\n    \"技能\"\n  ]\n}\n```")) << text;
    // A folder that looks like a placeholder is written as it is, not substituted again.
    EXPECT_NE(render_server_instructions("/x/{catalog_json}", {}).find("`/x/{catalog_json}`"), std::string::npos);
}

TEST(Instructions, FallbacksWhenTheCatalogIsMissingOrFails) {
    LogCapture logs;
    Harness none;
    bj::object result = none.call("get_server_instructions", {});
    EXPECT_TRUE(
        ends_with(std::string(result.at("structuredContent").at("instructions").as_string()),
                  "\"errors\": [\n    {\n      \"error\": \"Dynamic skill catalog provider is not configured.\"\n"
                  "    }\n  ]\n}\n```"));

    ToolServerOptions failing;
    failing.skills_catalog_provider = []() -> bj::object { throw std::runtime_error("disk on fire"); };
    Harness broken(failing);
    const std::string text = broken.server->instructions();
    EXPECT_NE(text.find("Dynamic skill catalog is unavailable."), std::string::npos);
    EXPECT_EQ(text.find("disk on fire"), std::string::npos);
    bool warned = false;
    for (const auto& r : logs.records()) {
        warned = warned || (r.channel == "quorlen_mcp.audit" && r.level == log::Level::Warning &&
                            r.text == "Dynamic skill catalog rendering failed.");
    }
    EXPECT_TRUE(warned);
}

TEST(Instructions, RenderedAfreshOnEveryRead) {
    auto folder = std::make_shared<std::string>("/first");
    auto discoveries = std::make_shared<int>(0);
    ToolServerOptions options;
    options.default_project_path = "/fixed";
    options.default_project_path_provider = [folder] { return std::filesystem::path(*folder); };
    options.skills_catalog_provider = [discoveries] {
        ++*discoveries;
        return bj::object{{"roots", bj::array{}}, {"skills", bj::array{}}, {"errors", bj::array{}}};
    };
    Harness h(options);
    EXPECT_NE(h.server->instructions().find("`/first`"), std::string::npos);
    *folder = "/second";
    bj::object result = h.call("get_server_instructions", {});  // initialize renders too
    EXPECT_NE(std::string(result.at("content").at(0).at("text").as_string()).find("`/second`"), std::string::npos);
    EXPECT_EQ(*discoveries, 3);
}

TEST(Instructions, ToolAcceptsOnlyEmptyArgumentsAndReportsTheRuntime) {
    Harness h;
    bj::object refused = h.call("get_server_instructions", {{"x", 1}});
    EXPECT_EQ(refused.at("structuredContent").at("error").at("code"), "INVALID_COMMAND");
    EXPECT_EQ(refused.at("structuredContent").at("error").at("message"),
              "get_server_instructions does not accept arguments.");

    bj::object result = h.call("get_server_instructions", {});
    EXPECT_FALSE(result.at("isError").as_bool());
    const bj::object& sc = result.at("structuredContent").as_object();
    EXPECT_EQ(sc.at("instructions"), result.at("content").at(0).at("text"));
    std::vector<std::string> keys;
    for (const auto& kv : sc.at("runtime").as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "pid", "loadedAt", "sourceRoot", "sourceSha256", "gitCommit",
                                              "gitBranch"}));
    const bj::object& runtime = sc.at("runtime").as_object();
    EXPECT_EQ(runtime.at("version"), "0.5.3");
    EXPECT_TRUE(std::regex_match(std::string(runtime.at("loadedAt").as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));
    EXPECT_EQ(runtime.at("sourceSha256").as_string().size(), 64u);
    EXPECT_EQ(runtime.at("sourceRoot"), bj::value(build_dir().string()));
}

TEST(RuntimeInfo, DigestCoversTopFilesAndResourcesInSortedOrder) {
    TempDir dir;
    write_file(dir / "b.bin", "B");
    write_file(dir / "a.bin", "A");
    std::filesystem::create_directories(dir / "resources" / "web");
    write_file(dir / "resources" / "web" / "i.html", "I");
    std::filesystem::create_directories(dir / "other");
    write_file(dir / "other" / "ignored", "X");
    const std::string expected = crypto::sha256_hex(std::string("a.bin") + '\0' + "A" + "b.bin" + '\0' + "B" +
                                                    "resources/web/i.html" + '\0' + "I");
    EXPECT_EQ(tool_server::code_digest(dir.path()), expected);
    TempDir empty;
    EXPECT_EQ(tool_server::code_digest(empty.path()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RuntimeInfo, GitFactsAreNullOutsideARepository) {
    TempDir dir;
    EXPECT_EQ(tool_server::git_output(dir.path(), {"rev-parse", "HEAD"}), std::nullopt);
    const auto commit = tool_server::git_output(source_dir(), {"rev-parse", "HEAD"});
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(commit->size(), 40u);
}

TEST(Audit, OneEventPerToolCallAndPerBatchedCallWithoutArguments) {
    Harness h;
    LogCapture logs;
    h.call("call_methods",
           bj::object{{"calls", bj::array{
                                    bj::object{{"method", "echo"}, {"command", bj::object{{"text", "SECRET-ARG"}}}},
                                    bj::object{{"method", "forbidden_one"}, {"command", bj::object{}}},
                                    bj::object{{"method", "flagged_error"}, {"command", bj::object{}}},
                                }}});
    h.list_tools();
    const auto events = logs.audit_events();
    ASSERT_EQ(events.size(), 5u);
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"call_methods", "echo", "ok"},
        {"call_methods", "forbidden_one", "denied"},
        {"call_methods", "flagged_error", "error"},
        {"call_methods", "3 calls", "partial_error"},
        {"tools/list", "list_tools", "ok"},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const bj::object& e = events[i];
        std::vector<std::string> keys;
        for (const auto& kv : e) keys.emplace_back(kv.key());
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"at", "runtime", "name", "method", "principal", "outcome", "timeMs"}));
        EXPECT_EQ(e.at("name"), bj::value(std::get<0>(expected[i])));
        EXPECT_EQ(e.at("method"), bj::value(std::get<1>(expected[i])));
        EXPECT_EQ(e.at("outcome"), bj::value(std::get<2>(expected[i])));
        EXPECT_EQ(e.at("principal"), "stdio");
        EXPECT_TRUE(e.at("timeMs").is_double());
        EXPECT_TRUE(std::regex_match(std::string(e.at("at").as_string()),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z)")));
    }
    for (const auto& r : logs.records()) EXPECT_EQ(r.text.find("SECRET-ARG"), std::string::npos);
}

TEST(Audit, MethodFieldFollowsTheTool) {
    Harness h;
    LogCapture logs;
    h.call("list_methods", {{"method", "echo"}});
    h.call("list_methods", {});
    h.call("get_server_instructions", {});
    h.call("read_file", {});
    const auto events = logs.audit_events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].at("method"), "echo");
    EXPECT_EQ(events[1].at("method"), "*");
    EXPECT_EQ(events[2].at("method"), "server_instructions");
    EXPECT_EQ(events[3].at("method"), "read_file");
    EXPECT_EQ(events[3].at("outcome"), "error");
}

TEST(Principal, DerivedFromTheTransport) {
    auto token = [](std::vector<std::string> scopes, bj::object claims) {
        return std::optional<AccessToken>(AccessToken{"client-7", std::move(scopes), std::move(claims)});
    };
    EXPECT_EQ(derive_principal(Transport::Stdio, std::nullopt), "stdio");
    EXPECT_EQ(derive_principal(Transport::Http, token({"local:tools"}, {{"quorlenMcpAuthType", "static-bearer"}})),
              "static-bearer");
    EXPECT_EQ(derive_principal(Transport::Http, token({"a", "local:tools"}, {{"quorlenMcpAuthType", "oauth"}})),
              "oauth:client-7");
    const std::vector<std::pair<std::optional<AccessToken>, std::string>> refused = {
        {std::nullopt, "An authenticated MCP identity with local:tools is required."},
        {token({"other"}, {{"quorlenMcpAuthType", "oauth"}}),
         "An authenticated MCP identity with local:tools is required."},
        {token({"local:tools"}, {}), "The authenticated identity is not valid for Quorlen MCP."},
        {token({"local:tools"}, {{"quorlenMcpAuthType", "basic"}}),
         "The authenticated identity is not valid for Quorlen MCP."},
    };
    for (const auto& [t, message] : refused) {
        try {
            derive_principal(Transport::Http, t);
            ADD_FAILURE() << "accepted";
        } catch (const MethodError& e) {
            EXPECT_EQ(e.code(), "UNAUTHENTICATED");
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(Principal, HttpWithoutTokenIsDeniedAsAResult) {
    ToolServerOptions options;
    options.transport = Transport::Http;
    Harness h(options);
    LogCapture logs;
    bj::object result = h.call("list_methods", {});
    EXPECT_EQ(result.at("structuredContent").at("error").at("code"), "UNAUTHENTICATED");
    EXPECT_THROW(h.list_tools(), mcp::ProtocolError);
    const auto events = logs.audit_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("outcome"), "denied");
    EXPECT_EQ(events[0].at("principal"), "unauthenticated");
    EXPECT_EQ(events[1].at("name"), "tools/list");
    EXPECT_EQ(events[1].at("outcome"), "denied");
}

TEST(Cancellation, EndsTheBatchWhereItStandsAndStillAudits) {
    Harness h;
    LogCapture logs;
    asio::io_context ctx;
    asio::cancellation_signal signal;
    bool finished = false;
    bj::value request{
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params",
         bj::object{{"name", "call_methods"},
                    {"arguments",
                     bj::object{{"calls", bj::array{
                                              bj::object{{"method", "slow"}, {"command", bj::object{}}},
                                              bj::object{{"method", "echo"}, {"command", bj::object{{"text", "x"}}}},
                                          }}}}}}};
    const int before = handlers_started;
    asio::co_spawn(ctx, h.server->handle(request),
                   asio::bind_cancellation_slot(
                       signal.slot(), [&](std::exception_ptr, std::optional<bj::value>) { finished = true; }));
    asio::steady_timer later(ctx, std::chrono::milliseconds(50));
    later.async_wait([&](boost::system::error_code) { signal.emit(asio::cancellation_type::terminal); });
    ctx.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(finished);
    EXPECT_EQ(handlers_started - before, 1);  // echo never started
    const auto events = logs.audit_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("method"), "slow");
    EXPECT_EQ(events[1].at("method"), "2 calls");
}

TEST(ToolResults, ValidationOfContentBlocks) {
    using tool_server::validate_tool_result;
    const std::vector<std::pair<const char*, bj::object>> invalid = {
        {"no content", bj::object{}},
        {"content not array", bj::object{{"content", "x"}}},
        {"text without text", bj::object{{"content", bj::array{bj::object{{"type", "text"}}}}}},
        {"image without mimeType", bj::object{{"content", bj::array{bj::object{{"type", "image"}, {"data", "x"}}}}}},
        {"audio data not string",
         bj::object{{"content", bj::array{bj::object{{"type", "audio"}, {"data", 1}, {"mimeType", "a"}}}}}},
        {"link without uri", bj::object{{"content", bj::array{bj::object{{"type", "resource_link"}, {"name", "n"}}}}}},
        {"link with relative uri",
         bj::object{{"content", bj::array{bj::object{{"type", "resource_link"}, {"name", "n"}, {"uri", "a/b"}}}}}},
        {"resource without body",
         bj::object{
             {"content", bj::array{bj::object{{"type", "resource"}, {"resource", bj::object{{"uri", "file:///x"}}}}}}}},
        {"unknown type", bj::object{{"content", bj::array{bj::object{{"type", "video"}}}}}},
        {"bad audience",
         bj::object{{"content", bj::array{bj::object{{"type", "text"},
                                                     {"text", "t"},
                                                     {"annotations", bj::object{{"audience", bj::array{"robot"}}}}}}}}},
        {"structuredContent array", bj::object{{"content", bj::array{}}, {"structuredContent", bj::array{}}}},
        {"isError string", bj::object{{"content", bj::array{}}, {"isError", "yes"}}},
    };
    for (const auto& [name, value] : invalid) {
        EXPECT_THROW(validate_tool_result(value), tool_server::InvalidToolResult) << name;
    }
    Result ok = validate_tool_result(bj::object{{"content", bj::array{}}, {"extra", 1}});
    EXPECT_EQ(ok, (bj::object{{"content", bj::array{}}, {"isError", false}}));
}

TEST(Timestamps, SixDigitFractionOnlyWhenNonZero) {
    using namespace std::chrono;
    const sys_days day = year{2025} / January / 2;
    EXPECT_EQ(tool_server::iso_utc(day + hours(3) + minutes(4) + seconds(5), "Z"), "2025-01-02T03:04:05Z");
    EXPECT_EQ(tool_server::iso_utc(day + hours(3) + minutes(4) + seconds(5) + microseconds(123456), "Z"),
              "2025-01-02T03:04:05.123456Z");
    EXPECT_EQ(tool_server::iso_utc(day + microseconds(1), "+00:00"), "2025-01-02T00:00:00.000001+00:00");
}

}  // namespace
}  // namespace quorlen::testing
