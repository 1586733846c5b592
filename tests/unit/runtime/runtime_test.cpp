// LocalRuntime over the real composition: dispatch rules, refusals, fresh instructions, the
// tools/call lock, and construction failures.
#include "runtime/runtime.hpp"
#include "base/errors.hpp"
#include "core/config.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace asio = boost::asio;

// Every method of the composition, in its fixed order; rows not built on this platform are absent.
const std::vector<std::string> kCompositionOrder = {"read_file",      "write_file",   "edit_file",   "delete_file",
                                                    "list_directory", "show_file",    "skills",      "exec_command",
                                                    "remote_control", "computer_use", "restart_mcp", "chrome_use"};

struct Fixture {
    TempDir dir;
    std::filesystem::path env_file = dir / "agent.env";

    Config config(const EnvMap& extra = {}) {
        EnvMap env{{"QUORLEN_MCP_DEFAULT_PROJECT_PATH", (dir / "projects").string()},
                   {"QUORLEN_MCP_SKILLS_PATH", (dir / "skills").string()},
                   {"QUORLEN_MCP_FILE_STORE", (dir / "store").string()}};
        for (const auto& [k, v] : extra) env[k] = v;
        return load_config(env);
    }
};

bj::object tool_call(const char* name, bj::object arguments) {
    return bj::object{{"name", name}, {"arguments", std::move(arguments)}};
}

bj::object one_call(const char* method, bj::object command) {
    return bj::object{{"calls", bj::array{bj::object{{"method", method}, {"command", std::move(command)}}}}};
}

bj::object dispatch(LocalRuntime& runtime, const std::string& method, const bj::object& params) {
    return run([&]() -> asio::awaitable<bj::object> {
        co_await runtime.open();
        co_return co_await runtime.dispatch(method, params);
    });
}

std::string refusal(LocalRuntime& runtime, const std::string& method, const bj::object& params) {
    return failure_of([&] { dispatch(runtime, method, params); });
}

TEST(Runtime, ListsThreeToolsAndTheMethodsInCompositionOrder) {
    Fixture f;
    asio::io_context ctx;
    LocalRuntime runtime(ctx.get_executor(), f.config());
    const bj::array tools = dispatch(runtime, "tools/list", {}).at("tools").as_array();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0].at("name"), "list_methods");
    EXPECT_EQ(tools[1].at("name"), "call_methods");
    EXPECT_EQ(tools[2].at("name"), "get_server_instructions");

    bj::object listed = dispatch(runtime, "tools/call", tool_call("list_methods", {}));
    std::vector<std::string> names;
    for (const bj::value& m : listed.at("structuredContent").at("methods").as_array()) {
        names.emplace_back(m.at("name").as_string());
    }
    std::vector<std::string> expected;
    std::copy_if(kCompositionOrder.begin(), kCompositionOrder.end(), std::back_inserter(expected),
                 [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); });
    EXPECT_EQ(names, expected);
    for (const char* must : {"read_file", "write_file", "list_directory", "skills"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
    }
}

TEST(Runtime, RefusesWhatItDoesNotServe) {
    Fixture f;
    asio::io_context ctx;
    LocalRuntime runtime(ctx.get_executor(), f.config());
    EXPECT_EQ(refusal(runtime, "tools/call", tool_call("read_file", {})), "InvalidValue UNSUPPORTED_PUBLIC_TOOL");
    EXPECT_EQ(refusal(runtime, "tools/call", bj::object{{"arguments", bj::object{}}}),
              "InvalidValue UNSUPPORTED_PUBLIC_TOOL");
    EXPECT_EQ(refusal(runtime, "resources/list", {}), "InvalidValue UNSUPPORTED_RPC_METHOD");
    EXPECT_EQ(refusal(runtime, "tools/call", bj::object{{"name", "list_methods"}, {"arguments", bj::array{}}}),
              "InvalidValue INVALID_ARGUMENTS");
    EXPECT_EQ(refusal(runtime, "tools/call", bj::object{{"name", "list_methods"}, {"arguments", nullptr}}),
              "InvalidValue INVALID_ARGUMENTS");
    EXPECT_EQ(refusal(runtime, "tools/call", bj::object{{"name", "list_methods"}}), "succeeded");
    EXPECT_EQ(dispatch(runtime, "ping", {}), bj::object{});
}

TEST(Runtime, InitializeRendersTheCurrentProjectFolder) {
    Fixture f;
    write_file(f.env_file, "QUORLEN_MCP_DEFAULT_PROJECT_PATH=" + (f.dir / "first").string() + "\n");
    asio::io_context ctx;
    LocalRuntime runtime(ctx.get_executor(), load_config(EnvMap{}, f.env_file), f.env_file);
    bj::object init = dispatch(runtime, "initialize", {});
    EXPECT_EQ(init.at("protocolVersion"), "2025-11-25");
    EXPECT_EQ(init.at("capabilities"), (bj::object{{"tools", bj::object{}}}));
    EXPECT_EQ(init.at("serverInfo"), (bj::object{{"name", "quorlen-mcp"}, {"version", kPackageVersion}}));
    const std::string first = "`" + (f.dir / "first").string() + "`";
    EXPECT_NE(std::string(init.at("instructions").as_string()).find(first), std::string::npos);

    write_file(f.env_file, "QUORLEN_MCP_DEFAULT_PROJECT_PATH=" + (f.dir / "second").string() + "\n");
    const std::string again(dispatch(runtime, "initialize", {}).at("instructions").as_string());
    EXPECT_NE(again.find("`" + (f.dir / "second").string() + "`"), std::string::npos);
}

TEST(Runtime, InstructionsCarryTheLiveSkillCatalog) {
    Fixture f;
    asio::io_context ctx;
    LocalRuntime runtime(ctx.get_executor(), f.config());
    std::filesystem::create_directories(f.dir / "skills" / "deploy");
    write_file(f.dir / "skills" / "deploy" / "SKILL.md", "---\nname: deploy\ndescription: Ships it.\n---\nBody\n");
    bj::object result = dispatch(runtime, "tools/call", tool_call("get_server_instructions", {}));
    EXPECT_NE(std::string(result.at("content").at(0).at("text").as_string()).find("\"description\": \"Ships it.\""),
              std::string::npos);
}

TEST(Runtime, FileMethodsRunThroughTheBatch) {
    Fixture f;
    asio::io_context ctx;
    LocalRuntime runtime(ctx.get_executor(), f.config());
    const std::string path = (f.dir / "note.txt").string();
    bj::object calls{
        {"calls",
         bj::array{
             bj::object{
                 {"id", "w"}, {"method", "write_file"}, {"command", bj::object{{"path", path}, {"content", "héllo"}}}},
             bj::object{{"id", "r"}, {"method", "read_file"}, {"command", bj::object{{"path", path}}}},
             bj::object{{"method", "read_file"}, {"command", bj::object{{"path", (f.dir / "missing").string()}}}},
         }}};
    bj::object result = dispatch(runtime, "tools/call", tool_call("call_methods", calls));
    EXPECT_FALSE(result.at("isError").as_bool());
    const bj::array& summaries = result.at("structuredContent").at("results").as_array();
    EXPECT_EQ(summaries[0].at("isError"), false) << boost::json::serialize(result);
    EXPECT_EQ(summaries[1].at("text"), "héllo");
    EXPECT_EQ(summaries[2].at("structuredContent").at("error").at("code"), "METHOD_EXECUTION_FAILED");
    EXPECT_EQ(read_file(f.dir / "note.txt"), "héllo");
}

TEST(Runtime, RestartInTheAgentIsNotConfigured) {
    Fixture f;
    asio::io_context ctx;
    LocalRuntime runtime(ctx.get_executor(), f.config());
    bj::object listed = dispatch(runtime, "tools/call", tool_call("list_methods", {{"method", "restart_mcp"}}));
    if (listed.at("isError").as_bool()) GTEST_SKIP() << "restart_mcp is not composed yet";
    bj::object calls{{"calls", bj::array{
                                   bj::object{{"method", "list_directory"},
                                              {"command", bj::object{{"path", f.dir.path().string()}}}},
                                   bj::object{{"method", "restart_mcp"}, {"command", bj::object{}}},
                               }}};
    bj::object result = dispatch(runtime, "tools/call", tool_call("call_methods", calls));
    const bj::array& summaries = result.at("structuredContent").at("results").as_array();
    EXPECT_EQ(summaries[0].at("isError"), false);
    EXPECT_EQ(summaries[1].at("isError"), true);
    EXPECT_EQ(summaries[1].at("structuredContent").at("error"),
              (bj::object{{"code", "AGENT_RESTART_NOT_CONFIGURED"},
                          {"message",
                           "This foreground Agent has no restart supervisor. Restart it with its run "
                           "command; the separate HTTP MCP service was not restarted."}}));
}

TEST(Runtime, ToolCallsRunOneAtATimeWhilePingAnswers) {
    Fixture f;
    const auto gate = f.dir / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    write_file(f.dir / "plain.txt", "plain");
    asio::io_context ctx;
    LocalRuntime runtime(ctx.get_executor(), f.config());
    std::vector<std::string> finished;
    auto spawn = [&](std::string label, std::string method, bj::object params) {
        asio::co_spawn(
            ctx, runtime.dispatch(std::move(method), std::move(params)),
            [&finished, label](std::exception_ptr e, bj::object) { finished.push_back(e ? label + "!" : label); });
    };
    run_on(ctx, [&]() -> asio::awaitable<void> { co_await runtime.open(); });
    auto pump = [&](int ms) {
        ctx.restart();
        ctx.run_for(std::chrono::milliseconds(ms));
    };
    // The first batch blocks until the gate (a named pipe) gets a writer: its command reads the pipe.
    // (read_file refuses a pipe outright, so it cannot serve as the gate.)
    spawn("first", "tools/call",
          tool_call("call_methods",
                    one_call("exec_command", {{"command", "cat '" + gate.string() + "'"}, {"timeoutSeconds", 60}})));
    spawn("second", "tools/call",
          tool_call("call_methods", one_call("read_file", {{"path", (f.dir / "plain.txt").string()}})));
    spawn("ping", "ping", {});
    spawn("list", "tools/list", {});
    pump(300);
    EXPECT_EQ(finished, (std::vector<std::string>{"ping", "list"}));

    // Open the gate: the reader is waiting, so a non-blocking open for writing succeeds.
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) pump(10);
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "gate", 4), 4);
    ::close(fd);
    for (int i = 0; i < 1000 && finished.size() < 4; ++i) pump(10);
    EXPECT_EQ(finished, (std::vector<std::string>{"ping", "list", "first", "second"}));
}

TEST(Runtime, ConstructionFailsOnABadPolicy) {
    Fixture f;
    write_file(f.dir / "policy.json", R"({"default": {"allow": "everything"}})");
    asio::io_context ctx;
    EXPECT_THROW(
        LocalRuntime(ctx.get_executor(), f.config({{"QUORLEN_MCP_METHOD_POLICY", (f.dir / "policy.json").string()}})),
        std::exception);
    EXPECT_THROW(
        LocalRuntime(ctx.get_executor(), f.config({{"QUORLEN_MCP_METHOD_POLICY", (f.dir / "none.json").string()}})),
        OsError);
}

}  // namespace
}  // namespace quorlen::testing
