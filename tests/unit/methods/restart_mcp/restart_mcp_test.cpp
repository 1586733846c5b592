// restart_mcp: the script lookup, the script's outcomes and the agent's refusal. PowerShell is
// not available here, so a stand-in program takes its place: it logs the arguments and working
// folder it was given and runs the script file with /bin/sh.
#include "methods/restart_mcp/restart_mcp.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace quorlen {
namespace {

namespace fs = std::filesystem;
using quorlen::testing::read_file;
using quorlen::testing::TempDir;
using quorlen::testing::write_file;

class RestartAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "root" / "scripts");
        write_file(dir / "powershell", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (dir / "args.log").string() +
                                           "\npwd > " + (dir / "cwd.log").string() + "\nexec /bin/sh \"$6\"\n");
        fs::permissions(dir / "powershell", fs::perms::owner_all);
    }
    RestartAdapter adapter() { return RestartAdapter(dir / "root", (dir / "powershell").string()); }
    void script(const std::string& body) { write_file(dir / "root" / "scripts" / "schedule-restart.ps1", body); }
    std::string failure(RestartAdapter a) {
        return quorlen::testing::failure_of([&] { a.restart(); });
    }
    TempDir dir;
};

TEST_F(RestartAdapterTest, MissingScriptFailsAndRunsNothing) {
    EXPECT_EQ(failure(adapter()), "MethodError RESTART_FAILED: Restart scheduler is missing: " +
                                      (dir / "root/scripts/schedule-restart.ps1").string());
    EXPECT_FALSE(fs::exists(dir / "args.log"));
}

TEST_F(RestartAdapterTest, SuccessfulDispatchReportsTheScriptsMessage) {
    script("echo '  Restart task scheduled.  '\n");
    auto r = adapter().restart();
    EXPECT_EQ(json::plain(r), R"({"ok": true, "status": "dispatched", "message": "Restart task scheduled."})");
    const auto script_path = (dir / "root/scripts/schedule-restart.ps1").string();
    EXPECT_EQ(read_file(dir / "args.log"),
              "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-File\n" + script_path + "\n");
    EXPECT_EQ(read_file(dir / "cwd.log"), (dir / "root").string() + "\n");

    script("exit 0\n");
    EXPECT_EQ(adapter().restart().at("message"), "MCP restart dispatched");
}

TEST_F(RestartAdapterTest, FailingScriptReportsStderrThenStdoutThenAFixedText) {
    script("echo out; echo ' boom ' >&2; exit 1\n");
    EXPECT_EQ(failure(adapter()), "MethodError RESTART_FAILED: boom");
    script("echo out; exit 1\n");
    EXPECT_EQ(failure(adapter()), "MethodError RESTART_FAILED: out");
    script("exit 2\n");
    EXPECT_EQ(failure(adapter()), "MethodError RESTART_FAILED: Restart dispatch failed");
}

TEST_F(RestartAdapterTest, MissingPowerShellIsAnOperatingSystemError) {
    script("exit 0\n");
    RestartAdapter a(dir / "root", (dir / "no-powershell").string());
    EXPECT_THROW(a.restart(), std::system_error);
}

TEST_F(RestartAdapterTest, DefaultProjectRootIsTheCheckout) {
    RestartAdapter a;
    EXPECT_EQ(fs::weakly_canonical(a.project_root()), fs::weakly_canonical(quorlen::testing::source_dir()));
    EXPECT_EQ(a.schedule_script(), a.project_root() / "scripts" / "schedule-restart.ps1");
}

TEST(RestartMethod, AgentAdapterAlwaysRefusesAndTheRecordTakesNoFields) {
    MethodRegistry registry;
    methods::restart_mcp::register_method(registry, std::make_shared<AgentRestartAdapter>());
    try {
        quorlen::testing::run([&] { return registry.invoke("stdio", "restart_mcp", boost::json::object{}); });
        ADD_FAILURE();
    } catch (const MethodError& e) {
        EXPECT_EQ(e.code(), "AGENT_RESTART_NOT_CONFIGURED");
        EXPECT_STREQ(e.what(),
                     "This foreground Agent has no restart supervisor. Restart it with its run command; the separate "
                     "HTTP MCP service was not restarted.");
    }
    try {
        quorlen::testing::run([&] { return registry.invoke("stdio", "restart_mcp", json::parse(R"({"now": true})")); });
        ADD_FAILURE();
    } catch (const MethodError& e) {
        EXPECT_EQ(e.code(), "INVALID_COMMAND");
    }
    auto listed = registry.list_methods("stdio", std::string("restart_mcp"));
    EXPECT_EQ(listed.at("methods").as_array().at(0).at("summary"),
              "Restart the MCP HTTP server through Task Scheduler and return after the restart is dispatched.");
}

}  // namespace
}  // namespace quorlen
