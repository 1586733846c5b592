// The Linux hand-off helper run for real: a temporary installation root (its path full of shell
// specials), a stand-in installer and stand-in old and new programs whose self-test and start
// succeed or fail on demand, each logging how it was called.
#include "base/json.hpp"
#include "platform/crypto.hpp"
#include "platform/process_list.hpp"
#include "support/test_support.hpp"
#include "update/schedule.hpp"
#include "update/state_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace quorlen::update {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;
using testing::TempDir;

const std::string kRevision = "89abcdef0123456789abcdef0123456789abcdef";

// A program that logs "<who> <arguments>" and fails the actions named by files in the control folder.
std::string stand_in_program(const std::string& who) {
    return "#!/bin/sh\n"
           "echo \"" + who + " $*\" >> \"$STANDIN_LOG\"\n"
           "case \"$1\" in\n"
           "  self-test) [ -f \"$STANDIN_CONTROL/" + who + "-self-test-fails\" ] && exit 1 ;;\n"
           "  start) [ -f \"$STANDIN_CONTROL/" + who + "-start-fails\" ] && exit 1 ;;\n"
           "esac\n"
           "exit 0\n";
}

// What an installer does: keeps the old program as previous-update and lays out the new one.
std::string stand_in_installer() {
    return "#!/bin/sh\n"
           "if [ $# -eq 3 ] && [ \"$1\" = --prefix ] && [ \"$2\" = \"$STANDIN_ROOT\" ] && [ \"$3\" = --no-setup ]; then\n"
           "  echo 'installer --prefix ROOT --no-setup' >> \"$STANDIN_LOG\"\n"
           "else\n"
           "  echo \"installer $*\" >> \"$STANDIN_LOG\"\n"
           "  exit 64\n"
           "fi\n"
           "[ -f \"$STANDIN_CONTROL/installer-fails\" ] && exit 3\n"
           "[ -e \"$STANDIN_ROOT/previous-update\" ] && exit 5\n"
           "mv \"$STANDIN_ROOT/app\" \"$STANDIN_ROOT/previous-update\" || exit 4\n"
           "mkdir \"$STANDIN_ROOT/app\"\n"
           "cp \"$STANDIN_CONTROL/new-program\" \"$STANDIN_ROOT/app/quorlen-agent\"\n"
           "chmod 700 \"$STANDIN_ROOT/app/quorlen-agent\"\n";
}

struct Installation {
    TempDir base;
    fs::path root = base / "Programs it's \"$HOME\" `id` \u00e9";
    fs::path state = base / "state $(id) 'q'";
    fs::path control = base / "control";
    fs::path log = base / "calls.log";
    fs::path updates;

    Installation() {
        fs::create_directories(root / "app");
        fs::create_directories(control);
        fs::create_directories(state);
        testing::write_file(root / "app" / "quorlen-agent", stand_in_program("old"));
        fs::permissions(root / "app" / "quorlen-agent", fs::perms::owner_all);
        testing::write_file(control / "new-program", stand_in_program("new"));
        ::setenv("STANDIN_LOG", log.c_str(), 1);
        ::setenv("STANDIN_CONTROL", control.c_str(), 1);
        ::setenv("STANDIN_ROOT", root.c_str(), 1);
        // A staged update as staging leaves it: the verified installer and its plan.
        updates = update_folder(state);
        const std::string installer = stand_in_installer();
        const fs::path artifact = updates / kRevision / "quorlen-agent-0.6.0-linux-x64.run";
        fs::create_directories(artifact.parent_path());
        testing::write_file(artifact, installer);
        write_state_file(updates / "pending.json",
                         bj::object{{"schema_version", 1},
                                    {"current_version", "0.5.3"},
                                    {"version", "0.6.0"},
                                    {"source_revision", kRevision},
                                    {"platform", "linux-x64"},
                                    {"gateway", "https://gw.example"},
                                    {"artifact", bj::object{{"name", artifact.filename().string()},
                                                            {"bytes", static_cast<std::int64_t>(installer.size())},
                                                            {"sha256", crypto::sha256_hex(installer)},
                                                            {"url", "/downloads/releases/" + kRevision + "/x"}}},
                                    {"artifact_path", artifact.string()},
                                    {"staged_at", 1}});
        testing::write_file(updates / "result.json", "{\"status\":\"stale\"}");
    }

    void fail(const std::string& what) { testing::write_file(control / what, ""); }

    // Schedules the helper with `parent` as the agent it waits for.
    bj::object schedule(platform::pid_type parent) {
        ScheduleOptions options;
        options.executable = root / "app" / "quorlen-agent";
        options.parent_pid = parent;
        options.platform_name = "linux";
        return schedule_pending_update(state, options);
    }

    std::optional<bj::object> wait_for_result(std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (auto result = read_state_file(updates / "result.json")) return result;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    std::string calls() const { return fs::exists(log) ? testing::read_file(log) : ""; }
    std::string program() const { return testing::read_file(root / "app" / "quorlen-agent"); }
    std::vector<fs::path> failed_copies() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(root)) {
            if (entry.path().filename().string().starts_with("failed-update-")) out.push_back(entry.path());
        }
        return out;
    }
};

// A stand-in agent process that the helper must outlive.
platform::pid_type start_parent() { return platform::start_detached({"/bin/sleep", "60"}, "/"); }

platform::pid_type ended_parent() {
    const platform::pid_type pid = platform::start_detached({"/bin/true"}, "/");
    EXPECT_TRUE(testing::process_ended(static_cast<int>(pid)));
    return pid;
}

TEST(LinuxHelper, WaitsForTheAgentThenInstallsProvesAndStartsTheNewProgram) {
    Installation at;
    // A rollback copy left by an earlier update goes once the current program proves itself.
    fs::create_directories(at.root / "previous-update");
    const platform::pid_type agent = start_parent();
    EXPECT_EQ(at.schedule(agent), (bj::object{{"scheduled", true}, {"version", "0.6.0"}, {"mode", "automatic"}}));
    EXPECT_FALSE(fs::exists(at.updates / "result.json")) << "the old result stays after scheduling";
    EXPECT_EQ(fs::status(at.updates / "apply-update.sh").permissions(), fs::perms::owner_all);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(at.calls(), "") << "the helper went ahead while the agent still ran";
    platform::force_kill(agent);

    const auto result = at.wait_for_result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->at("status"), "success");
    EXPECT_EQ(result->at("schema_version"), 1);
    EXPECT_EQ(result->at("version"), "0.6.0");
    EXPECT_TRUE(result->at("finished_at").is_int64());
    const std::string state = at.state.string();
    // The agent of the state directory is stopped first: one started by hand may still be running.
    EXPECT_EQ(at.calls(), "old stop --state-dir " + state +
                              "\nold self-test\ninstaller --prefix ROOT --no-setup\nnew self-test\nnew start "
                              "--state-dir " +
                              state + "\n");
    EXPECT_NE(at.program().find("new"), std::string::npos);
    EXPECT_FALSE(fs::exists(at.root / "previous-update"));
    EXPECT_FALSE(fs::exists(at.updates / "pending.json"));
}

TEST(LinuxHelper, RollsBackOrRecordsTheFailureAndLeavesTheOldProgramRunning) {
    struct Case {
        const char* fails;
        const char* status;
        bool rolled_back;
        const char* calls;
    };
    const std::vector<Case> cases{
        {"new-self-test-fails", "rolled_back", true,
         "old stop --state-dir S\ninstaller --prefix ROOT --no-setup\nnew self-test\nnew stop --state-dir S\n"
         "old start --state-dir S\n"},
        {"new-start-fails", "rolled_back", true,
         "old stop --state-dir S\ninstaller --prefix ROOT --no-setup\nnew self-test\nnew start --state-dir S\n"
         "new stop --state-dir S\nold start --state-dir S\n"},
        {"installer-fails", "failed", false,
         "old stop --state-dir S\ninstaller --prefix ROOT --no-setup\nold start --state-dir S\n"},
    };
    for (const Case& c : cases) {
        Installation at;
        at.fail(c.fails);
        at.schedule(ended_parent());
        const auto result = at.wait_for_result();
        ASSERT_TRUE(result.has_value()) << c.fails;
        EXPECT_EQ(result->at("status"), c.status) << c.fails;
        std::string calls = c.calls;
        for (auto at_s = calls.find(" S\n"); at_s != std::string::npos; at_s = calls.find(" S\n", at_s)) {
            calls.replace(at_s + 1, 1, at.state.string());
            at_s += at.state.string().size() + 2;
        }
        EXPECT_EQ(at.calls(), calls) << c.fails;
        // The old program is back in app/ (and was started, above); the plan stays for a retry.
        EXPECT_NE(at.program().find("old"), std::string::npos) << c.fails;
        EXPECT_FALSE(fs::exists(at.root / "previous-update")) << c.fails;
        EXPECT_TRUE(fs::exists(at.updates / "pending.json")) << c.fails;
        const auto failed = at.failed_copies();
        ASSERT_EQ(failed.size(), c.rolled_back ? 1U : 0U) << c.fails;
        if (c.rolled_back) {
            EXPECT_NE(testing::read_file(failed[0] / "quorlen-agent").find("new"), std::string::npos);
        }
    }
}

TEST(Schedule, RefusesAnUnverifiedPlanAndAnExecutableOutsideTheLayout) {
    Installation at;
    const fs::path artifact =
        std::string(read_state_file(at.updates / "pending.json")->at("artifact_path").as_string());
    testing::write_file(artifact, stand_in_installer() + "rm -rf \"$HOME\"\n");
    EXPECT_EQ(testing::failure_of([&] { at.schedule(ended_parent()); }),
              "OperationError: No verified staged update is available");
    EXPECT_TRUE(fs::exists(at.updates / "result.json")) << "nothing changes without a verified plan";
    EXPECT_FALSE(fs::exists(at.updates / "apply-update.sh"));

    // A verified plan that is not newer than the running program would downgrade it.
    Installation older;
    ScheduleOptions newer_program;
    newer_program.executable = older.root / "app" / "quorlen-agent";
    newer_program.platform_name = "linux";
    newer_program.current_version = "0.6.0";
    EXPECT_EQ(testing::failure_of([&] { schedule_pending_update(older.state, newer_program); }),
              "OperationError: No verified staged update is available");
    EXPECT_FALSE(fs::exists(older.updates / "apply-update.sh"));

    Installation other;
    ScheduleOptions options;
    options.executable = other.base / "bin" / "quorlen-agent";
    options.platform_name = "linux";
    EXPECT_EQ(testing::failure_of([&] { schedule_pending_update(other.state, options); }),
              "OperationError: Automatic update requires the packaged installation layout");
    EXPECT_FALSE(fs::exists(other.updates / "apply-update.sh"));
}

TEST(Schedule, OpensThePackageOnMacOsAndWritesTheWindowsHelper) {
    Installation at;
    std::vector<std::vector<std::string>> started;
    ScheduleOptions options;
    options.executable = at.root / "app" / "quorlen-agent.exe";
    options.parent_pid = 77;
    options.start = [&](const std::vector<std::string>& argv, const fs::path&) {
        started.push_back(argv);
        return platform::pid_type{1};
    };
    options.platform_name = "darwin";
    const std::string artifact(read_state_file(at.updates / "pending.json")->at("artifact_path").as_string());
    EXPECT_EQ(schedule_pending_update(at.state, options).at("mode"), "interactive");
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(started[0], (std::vector<std::string>{"/usr/bin/open", artifact}));

    options.platform_name = "win32";
    EXPECT_EQ(schedule_pending_update(at.state, options).at("mode"), "automatic");
    ASSERT_EQ(started.size(), 2U);
    const std::string script = (at.updates / "apply-update.ps1").string();
    EXPECT_EQ(
        std::vector<std::string>(started[1].begin() + 1, started[1].end()),
        (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", script}));
    EXPECT_EQ(testing::read_file(script).rfind("\xEF\xBB\xBF# Applies", 0), 0U);
    EXPECT_NE(testing::read_file(script).find("$parentPid = 77\n"), std::string::npos);

    options.platform_name = "sunos";
    EXPECT_EQ(testing::failure_of([&] { schedule_pending_update(at.state, options); }),
              "InvalidValue: Unsupported update platform");
}

}  // namespace
}  // namespace quorlen::update
