// ShellAdapter: runs shell commands with resumable soft time-outs and owns the executions that
// are still running or whose outcome nobody has collected yet.
//
// Every execution has, on the loop: two reader tasks draining its pipes, a tree observer that
// records the shell's descendants every 10 ms, and a run task that ends when the shell has exited
// and both pipes are closed. `exec` and `wait` wait for the run task for at most their budget
// without cancelling it; `stop` kills the tree. Delivered outcomes leave the store, and so do
// uncollected ones 600 seconds after completion (checked on every call, against the injected
// monotonic clock).
//
// Output beyond 8 MiB per stream goes to a file in the spill folder (see output_capture.hpp and
// spill_files.hpp); without a folder it is reported as not kept.
//
// All members run on one event loop (the one that awaits them); the store needs no lock. Destroy
// the adapter on that loop's thread and before its io_context: destruction kills every tree still
// running.
#pragma once

#include "methods/exec_command/spill_files.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorlen::methods::exec_command {

// What a result reports about one execution, for `result_object`.
struct ResultView {
    std::string execution_id;
    bool completed = false;
    bool stop_requested = false;
    std::optional<platform::ExitStatus> exit;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
    bool truncated = false;
    std::optional<std::string> stdout_file;  // where a spilled stream is kept
    std::optional<std::string> stderr_file;
};

// {status, executionId, exitCode, signal, stdout, stderr, timedOut, truncated[, stdoutFile]
//  [, stderrFile][, message]}
boost::json::object result_object(const ResultView& view);

class ShellAdapter {
public:
    using Clock = std::function<double()>;  // monotonic seconds

    static constexpr double completed_retention_seconds = 600.0;

    // `clock` defaults to the steady clock, `table` to the system's process table. `spill_folder`
    // receives the output that does not fit in memory; its stale files are removed here.
    explicit ShellAdapter(Clock clock = {}, platform::ProcessTable* table = nullptr,
                          std::optional<std::filesystem::path> spill_folder = {});
    ~ShellAdapter();
    ShellAdapter(const ShellAdapter&) = delete;
    ShellAdapter& operator=(const ShellAdapter&) = delete;

    // Starts `command` and waits at most `timeout_seconds` for it. Throws MethodError
    // SHELL_EXEC_FAILED when the shell cannot start. When the caller is cancelled while waiting,
    // the execution is killed and forgotten before the cancellation goes on.
    boost::asio::awaitable<boost::json::object> exec(std::string command, std::optional<std::string> cwd = {},
                                                     int timeout_seconds = 60);
    // Reports without waiting.
    boost::asio::awaitable<boost::json::object> status(std::string execution_id);
    // Waits again at most `timeout_seconds`; cancelling it leaves the execution running.
    boost::asio::awaitable<boost::json::object> wait(std::string execution_id, int timeout_seconds = 60);
    // Kills the execution's tree if it still runs, then reports; the id is forgotten.
    boost::asio::awaitable<boost::json::object> stop(std::string execution_id);

    // Executions in the store (running or uncollected).
    std::size_t stored() const { return store_.size(); }
    // Whether the execution's run has finished (false for unknown ids); does not collect it.
    bool finished(const std::string& execution_id) const;

    struct Execution;

private:
    std::shared_ptr<Execution> start(const std::string& command, const std::optional<std::string>& cwd,
                                     const boost::asio::any_io_executor& loop);
    std::shared_ptr<Execution> get(const std::string& execution_id) const;
    void sweep();
    boost::json::object report(const Execution& e, bool completed, bool timed_out);
    void forget(const std::string& execution_id);
    boost::asio::awaitable<bool> wait_for_run(std::shared_ptr<Execution> e, int budget_seconds);
    boost::asio::awaitable<void> terminate_and_finish(std::shared_ptr<Execution> e);

    Clock clock_;
    platform::ProcessTable* table_;
    std::map<std::string, std::shared_ptr<Execution>> store_;
    std::optional<std::filesystem::path> spill_folder_;
    SpillBook spills_;
};

}  // namespace quorlen::methods::exec_command
