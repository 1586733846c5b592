// ShellAdapter against real shells: budgets, stop, pipes held by descendants, output decoding,
// retention on an injected clock, and abandonment.
#include "methods/exec_command/shell_adapter.hpp"

#include "base/errors.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <fstream>

namespace quorlen::methods::exec_command {
namespace {

namespace bj = boost::json;
using quorlen::testing::drive;
using quorlen::testing::run_on;
using quorlen::testing::spawn_into;
using quorlen::testing::Spawned;
using quorlen::testing::TempDir;

std::vector<std::string> keys(const bj::object& o) {
    std::vector<std::string> k;
    for (const auto& m : o) k.emplace_back(m.key());
    return k;
}

const std::vector<std::string> kDoneKeys = {"status", "executionId", "exitCode", "signal",
                                            "stdout", "stderr",      "timedOut", "truncated"};
const std::vector<std::string> kRunningKeys = {"status", "executionId", "exitCode",  "signal", "stdout",
                                               "stderr", "timedOut",    "truncated", "message"};
const char* kRunningMessage =
    "Command execution is still running. Use exec_command with action=status, wait, or stop and this "
    "executionId to decide what to do next.";

// Gone, or a zombie that only waits for a reaper we do not control.
bool process_gone(long long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

long long read_pid(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long pid = 0;
    in >> pid;
    return pid;
}

class ShellAdapterTest : public ::testing::Test {
protected:
    boost::asio::io_context ctx;  // declared first: outlives the adapter
    double now = 1000.0;
    std::unique_ptr<ShellAdapter> adapter = std::make_unique<ShellAdapter>([this] { return now; });
    TempDir dir;

    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return run_on(ctx, [&] { return std::move(work); });
    }
    void expect_not_found(boost::asio::awaitable<bj::object> work) {
        EXPECT_EQ(quorlen::testing::failure_of([&] { run(std::move(work)); }),
                  "MethodError EXECUTION_NOT_FOUND: Unknown or expired command executionId.");
    }
    bool settle(const std::function<bool()>& done) { return drive(ctx, done); }
    std::string start_running(const std::string& command) {
        auto r = run(adapter->exec(command, dir.path().string(), 0));
        EXPECT_EQ(r.at("status"), "running");
        started.emplace_back(r.at("executionId").as_string());
        return started.back();
    }
    void pause(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        settle([&] { return std::chrono::steady_clock::now() >= until; });
    }
    void TearDown() override {
        // Leave no process behind, whatever a failed check skipped.
        for (const auto& id : started) {
            try {
                run(adapter->stop(id));
            } catch (const std::exception&) {}
        }
    }
    std::vector<std::string> started;
};

TEST_F(ShellAdapterTest, CompletesWithinTheBudgetAndForgetsTheId) {
    auto r = run(adapter->exec("printf out; printf err >&2; pwd", dir.path().string(), 30));
    EXPECT_EQ(keys(r), kDoneKeys);
    EXPECT_EQ(r.at("status"), "completed");
    EXPECT_EQ(r.at("exitCode"), 0);
    EXPECT_TRUE(r.at("signal").is_null());
    EXPECT_EQ(std::string(r.at("stdout").as_string()), "out" + dir.path().string() + "\n");
    EXPECT_EQ(r.at("stderr"), "err");
    EXPECT_EQ(r.at("timedOut"), false);
    EXPECT_EQ(r.at("truncated"), false);
    const std::string id(r.at("executionId").as_string());
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(adapter->stored(), 0u);
    expect_not_found(adapter->status(id));
    expect_not_found(adapter->wait(id, 1));
}

TEST_F(ShellAdapterTest, ExitStatusThreeIsAnOrdinaryCompletion) {
    auto r = run(adapter->exec("exit 3"));
    EXPECT_EQ(r.at("status"), "completed");
    EXPECT_EQ(r.at("exitCode"), 3);
    EXPECT_TRUE(r.at("signal").is_null());
}

TEST_F(ShellAdapterTest, ZeroBudgetReturnsRunningAndStopKillsTheWholeTree) {
    // The shell starts a child shell, which starts a grandchild; both sleep far beyond the test.
    auto r = run(adapter->exec("sleep 300 & echo $! > child; sh -c 'sleep 300 & echo $! > grandchild; wait' & wait",
                               dir.path().string(), 0));
    started.emplace_back(r.at("executionId").as_string());
    EXPECT_EQ(keys(r), kRunningKeys);
    EXPECT_EQ(r.at("status"), "running");
    EXPECT_TRUE(r.at("exitCode").is_null());
    EXPECT_TRUE(r.at("signal").is_null());
    EXPECT_EQ(r.at("timedOut"), true);
    EXPECT_EQ(r.at("message"), kRunningMessage);
    const std::string id(r.at("executionId").as_string());
    ASSERT_TRUE(settle([&] { return read_pid(dir / "child") > 0 && read_pid(dir / "grandchild") > 0; }));
    const auto child = read_pid(dir / "child");
    const auto grandchild = read_pid(dir / "grandchild");

    auto status = run(adapter->status(id));
    EXPECT_EQ(status.at("status"), "running");
    EXPECT_EQ(status.at("timedOut"), false);

    auto stopped = run(adapter->stop(id));
    EXPECT_EQ(keys(stopped), kDoneKeys);
    EXPECT_EQ(stopped.at("status"), "stopped");
    EXPECT_TRUE(stopped.at("exitCode").is_null());
    EXPECT_EQ(stopped.at("signal"), "SIGKILL");
    EXPECT_EQ(stopped.at("timedOut"), false);
    EXPECT_TRUE(settle([&] { return process_gone(child) && process_gone(grandchild); }));
    expect_not_found(adapter->stop(id));
    EXPECT_EQ(adapter->stored(), 0u);
}

TEST_F(ShellAdapterTest, StopAfterAnUnreportedCompletionReportsTheRealStatus) {
    auto id = start_running("sleep 0.2; exit 4");
    ASSERT_TRUE(settle([&] { return adapter->finished(id); }));
    auto r = run(adapter->stop(id));
    EXPECT_EQ(r.at("status"), "completed");
    EXPECT_EQ(r.at("exitCode"), 4);
    EXPECT_TRUE(r.at("signal").is_null());
    EXPECT_EQ(adapter->stored(), 0u);
}

TEST_F(ShellAdapterTest, BackgroundDescendantHoldingThePipesKeepsItRunning) {
    auto id = start_running("echo $$ > shell; echo first; (sleep 1; echo late) &");
    const auto shell = [&] { return read_pid(dir / "shell"); };
    // The shell itself exits at once and is reaped by the adapter; the subshell keeps the pipes.
    ASSERT_TRUE(settle([&] { return shell() > 0 && process_gone(shell()); }));
    // The reader may take the first line off the pipe a moment after the shell is gone.
    bj::value r;
    ASSERT_TRUE(settle([&] {
        r = run(adapter->status(id));
        return r.at("stdout") == "first\n";
    }));
    EXPECT_EQ(r.at("status"), "running");
    EXPECT_TRUE(r.at("exitCode").is_null());

    auto done = run(adapter->wait(id, 20));
    EXPECT_EQ(done.at("status"), "completed");
    EXPECT_EQ(done.at("exitCode"), 0);
    EXPECT_EQ(done.at("stdout"), "first\nlate\n");
    EXPECT_EQ(done.at("timedOut"), false);
}

TEST_F(ShellAdapterTest, InvalidUtf8IsReplacedAndBigOutputIsKeptWhole) {
    auto r =
        run(adapter->exec("printf 'a\\377b\\342\\202c \\303\\251'; printf '\\355\\240\\200' >&2; "
                          "head -c 300000 /dev/zero | tr '\\0' x"));
    EXPECT_EQ(r.at("status"), "completed");
    const std::string out(r.at("stdout").as_string());
    EXPECT_EQ(out.substr(0, 12),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c \xC3\xA9");
    EXPECT_EQ(out.size(), 12u + 300000u);
    // A surrogate's encoding is three invalid bytes: each is its own maximal subpart.
    EXPECT_EQ(r.at("stderr"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ShellAdapterTest, RetentionForgetsUncollectedOutcomesAfter600Seconds) {
    auto kept = start_running("exit 5");
    auto forgotten = start_running("exit 6");
    auto running = start_running("sleep 300");
    ASSERT_TRUE(settle([&] { return adapter->finished(kept) && adapter->finished(forgotten); }));

    now += 600.0;  // exactly the retention: still there
    auto r = run(adapter->status(kept));
    EXPECT_EQ(r.at("status"), "completed");
    EXPECT_EQ(r.at("exitCode"), 5);

    now += 0.5;
    expect_not_found(adapter->status(forgotten));
    now += 100000.0;  // a running execution is never forgotten
    EXPECT_EQ(run(adapter->status(running)).at("status"), "running");
    EXPECT_EQ(run(adapter->stop(running)).at("status"), "stopped");
}

TEST_F(ShellAdapterTest, ShellThatCannotStartLeavesNothingBehind) {
    quorlen::testing::write_file(dir / "plain", "x");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/nonexistent-h5-folder", "[Errno 2] No such file or directory: '/nonexistent-h5-folder'"},
        {(dir / "plain").string(), "[Errno 20] Not a directory: '" + (dir / "plain").string() + "'"},
        {std::string("a\0b", 3), "embedded null byte"},
    };
    for (const auto& [cwd, text] : cases) {
        try {
            run(adapter->exec("true", cwd, 5));
            ADD_FAILURE() << cwd;
        } catch (const MethodError& e) {
            EXPECT_EQ(e.code(), "SHELL_EXEC_FAILED");
            EXPECT_EQ(std::string(e.what()), "Failed to start shell command: " + text);
        }
        EXPECT_EQ(adapter->stored(), 0u);
    }
}

TEST_F(ShellAdapterTest, CancelledWaitLeavesTheExecutionRunning) {
    auto id = start_running("sleep 0.5; echo done");
    Spawned<bj::object> waiting;
    spawn_into(ctx, adapter->wait(id, 60), waiting);
    pause(std::chrono::milliseconds(50));
    waiting.cancel();
    ASSERT_TRUE(settle([&] { return waiting.done; }));
    EXPECT_TRUE(waiting.error);
    auto r = run(adapter->wait(id, 20));
    EXPECT_EQ(r.at("status"), "completed");
    EXPECT_EQ(r.at("stdout"), "done\n");
}

TEST_F(ShellAdapterTest, AbandonedStartKillsTheCommandAndForgetsIt) {
    Spawned<bj::object> start;
    spawn_into(ctx, adapter->exec("echo $$ > shell; sleep 300", dir.path().string(), 60), start);
    ASSERT_TRUE(settle([&] { return read_pid(dir / "shell") > 0; }));
    start.cancel();
    ASSERT_TRUE(settle([&] { return start.done; }));
    EXPECT_TRUE(start.error);
    EXPECT_EQ(adapter->stored(), 0u);
    EXPECT_TRUE(settle([&] { return process_gone(read_pid(dir / "shell")); }));
}

// The owner goes away (its runtime closes) while commands run: no tree may outlive the adapter,
// and nothing of the executions may keep the loop busy.
TEST_F(ShellAdapterTest, DestroyingTheAdapterKillsEveryRunningTree) {
    std::vector<std::string> files;
    for (const std::string name : {"a", "b"}) {
        start_running("echo $$ > " + name + ".shell; sh -c 'sleep 300 & echo $! > " + name +
                      ".grandchild; wait' & wait");
        files.push_back(name + ".shell");
        files.push_back(name + ".grandchild");
    }
    auto pids = [&] {
        std::vector<long long> all;
        for (const auto& f : files) all.push_back(read_pid(dir / f));
        return all;
    };
    ASSERT_TRUE(settle([&] {
        for (auto pid : pids()) {
            if (pid <= 0) return false;
        }
        return true;
    }));
    const auto running = pids();
    started.clear();  // nothing left to stop once the adapter is gone
    adapter.reset();
    EXPECT_TRUE(settle([&] {
        for (auto pid : running) {
            if (!process_gone(pid)) return false;
        }
        return true;
    }));
    ctx.restart();
    ctx.run_for(std::chrono::seconds(10));  // returns as soon as nothing is left to run
    EXPECT_TRUE(ctx.stopped());
}

TEST_F(ShellAdapterTest, SeveralExecutionsRunSideBySide) {
    auto slow = start_running("sleep 1; echo slow");
    auto fast = run(adapter->exec("echo fast", std::nullopt, 10));
    EXPECT_EQ(fast.at("stdout"), "fast\n");
    EXPECT_EQ(run(adapter->status(slow)).at("status"), "running");
    EXPECT_EQ(run(adapter->wait(slow, 20)).at("stdout"), "slow\n");
}

}  // namespace
}  // namespace quorlen::methods::exec_command
