#include "methods/exec_command/shell_adapter.hpp"

#include "base/cancellation.hpp"
#include "base/errors.hpp"
#include "base/offload.hpp"
#include "methods/exec_command/output_stream.hpp"
#include "methods/exec_command/task.hpp"
#include "platform/crypto.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <chrono>

namespace quorlen::methods::exec_command {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kObserverInterval = std::chrono::milliseconds(10);
constexpr auto kExitGrace = std::chrono::milliseconds(750);
// After the tree has been killed, only a process that escaped it (a session of its own) can still
// hold a pipe. Waiting for it without end would hold the caller, and with it every other tool
// call, for as long as that process lives; so the pipes are given up after this long.
constexpr auto kPipeGraceAfterKill = std::chrono::seconds(2);

constexpr const char* kRunningMessage =
    "Command execution is still running. Use exec_command with action=status, wait, or stop and this "
    "executionId to decide what to do next.";

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct ShellAdapter::Execution {
    explicit Execution(const asio::any_io_executor& loop) : observer_wake(loop) {}

    std::string execution_id;
    std::unique_ptr<platform::ChildProcess> process;
    std::array<OutputStream, 2> output;  // stdout, stderr
    std::array<std::shared_ptr<Task>, 2> readers;
    platform::ObservedProcesses observed;
    bool observer_stopped = false;
    asio::steady_timer observer_wake;
    std::shared_ptr<Task> observer;
    std::shared_ptr<Task> task;  // the run task
    bool stop_requested = false;
    std::optional<double> completed_at;
};

bj::object result_object(const ResultView& view) {
    bj::object r;
    r["status"] = !view.completed ? "running" : (view.stop_requested ? "stopped" : "completed");
    r["executionId"] = view.execution_id;
    r["exitCode"] = nullptr;
    r["signal"] = nullptr;
    if (view.completed && view.exit) {
        if (view.exit->code) r["exitCode"] = *view.exit->code;
        if (view.exit->signal) r["signal"] = platform::signal_name(*view.exit->signal);
    }
    r["stdout"] = view.stdout_text;
    r["stderr"] = view.stderr_text;
    r["timedOut"] = view.timed_out;
    r["truncated"] = view.truncated;
    if (view.stdout_file) r["stdoutFile"] = *view.stdout_file;
    if (view.stderr_file) r["stderrFile"] = *view.stderr_file;
    if (!view.completed) r["message"] = kRunningMessage;
    return r;
}

namespace {

using Execution = ShellAdapter::Execution;

// Owns the execution for as long as it reads, so the pipe and the stream outlive the reading.
asio::awaitable<void> read_output(std::shared_ptr<Execution> e, bool errors) {
    auto* pipe = errors ? e->process->stderr_pipe() : e->process->stdout_pipe();
    auto& stream = e->output[errors ? 1 : 0];
    platform::PipeConsumer take = [&stream](std::string_view piece) { return stream.take(piece); };
    co_await platform::read_pipe(*pipe, std::move(take));
    stream.finish();
}

// The execution leaves the store: from now on its spill files may go.
void retire_files(const Execution& e, SpillBook& book) {
    for (const auto& stream : e.output) {
        if (stream.file()) book.retire(*stream.file());
    }
}

asio::awaitable<void> observe(std::shared_ptr<Execution> e, platform::ProcessTable* table) {
    const auto root = e->process->pid();
    while (!e->observer_stopped) {
        platform::observe_tree(*table, root, e->observed);
        e->observer_wake.expires_after(kObserverInterval);
        auto [ec] = co_await e->observer_wake.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;  // cancelled
    }
}

asio::awaitable<void> run_execution(std::shared_ptr<Execution> e, ShellAdapter::Clock clock) {
    std::exception_ptr failure;
    try {
        co_await e->process->wait_exit();
        // A descendant that still holds a pipe keeps the execution running.
        for (auto& reader : e->readers) {
            if (reader) co_await reader->join();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The clean-up runs whatever happened, also when this task itself was cancelled.
    co_await asio::this_coro::reset_cancellation_state();
    e->process->close_job();
    e->observer_stopped = true;
    e->observer->cancel();
    co_await e->observer->join();
    for (auto& reader : e->readers) {
        if (!reader) continue;
        reader->cancel();
        co_await reader->join();
    }
    e->completed_at = clock();
    if (!failure) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        // Being cancelled (a stop that gave up on an escaped process) is an end, not a failure.
        if (error.code() != asio::error::operation_aborted) throw;
    }
}

}  // namespace

ShellAdapter::ShellAdapter(Clock clock, platform::ProcessTable* table,
                           std::optional<std::filesystem::path> spill_folder)
    : clock_(clock ? std::move(clock) : Clock(steady_seconds)),
      table_(table ? table : &platform::system_process_table()),
      spill_folder_(std::move(spill_folder)) {
    // Files of an earlier run whose results are long gone; this runs once, at start-up.
    if (spill_folder_) remove_stale_spill_files(*spill_folder_);
}

ShellAdapter::~ShellAdapter() {
    // The owner is going away (the runtime closes): no command may outlive it, so every tree still
    // running is killed as `stop` kills it, without waiting; the tasks are cancelled, so that a
    // process that escaped the tree cannot keep them, and with them the loop, alive.
    for (auto& [id, e] : store_) {
        if (e->task->done()) continue;
        e->stop_requested = true;
        auto& process = *e->process;
        process.close_job();
        if (platform::tree_kill_uses_observed()) {
            try {
                platform::kill_observed_tree(*table_, process.pid(), e->observed);
            } catch (...) {
                // A destructor must not throw; the closed job has already ended what it held.
            }
        } else {
            process.kill_group();
        }
        if (!process.poll_exit()) process.kill();
        e->observer_stopped = true;
        e->observer->cancel();
        e->task->cancel();
    }
}

bool ShellAdapter::finished(const std::string& execution_id) const {
    auto it = store_.find(execution_id);
    return it != store_.end() && it->second->task->done();
}

std::shared_ptr<Execution> ShellAdapter::start(const std::string& command, const std::optional<std::string>& cwd,
                                               const asio::any_io_executor& loop) {
    auto launch = platform::shell_process_spec(command);
    if (cwd) launch.cwd = *cwd;
    launch.kill_job = true;
    auto e = std::make_shared<Execution>(loop);
    try {
        e->process = platform::ChildProcess::start(loop, launch);
    } catch (const std::system_error& error) {
        throw MethodError("SHELL_EXEC_FAILED", std::string("Failed to start shell command: ") + error.what());
    } catch (const std::invalid_argument& error) {
        throw MethodError("SHELL_EXEC_FAILED", std::string("Failed to start shell command: ") + error.what());
    }
    e->execution_id = crypto::random_uuid_hex();
    for (bool errors : {false, true})
        e->output[errors ? 1 : 0].spill_to(spill_folder_, spill_file_name(e->execution_id, errors));
    // A missing pipe ends its reader at once: it gets none.
    if (e->process->stdout_pipe()) e->readers[0] = Task::spawn(loop, read_output(e, false));
    if (e->process->stderr_pipe()) e->readers[1] = Task::spawn(loop, read_output(e, true));
    e->observer = Task::spawn(loop, observe(e, table_));
    e->task = Task::spawn(loop, run_execution(e, clock_));
    return e;
}

std::shared_ptr<Execution> ShellAdapter::get(const std::string& execution_id) const {
    auto it = store_.find(execution_id);
    if (it == store_.end()) throw MethodError("EXECUTION_NOT_FOUND", "Unknown or expired command executionId.");
    return it->second;
}

void ShellAdapter::sweep() {
    const double now = clock_();
    for (auto it = store_.begin(); it != store_.end();) {
        const auto& done_at = it->second->completed_at;
        if (done_at && now - *done_at > completed_retention_seconds) {
            retire_files(*it->second, spills_);
            it = store_.erase(it);
        } else {
            ++it;
        }
    }
    auto due = spills_.due(now);
    if (due.empty()) return;
    // Removing a large file can take a while; nothing waits for it.
    auto remove = [files = std::move(due)] {
        for (const auto& file : files) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
    };
    asio::post(worker_pool(), std::move(remove));
}

bj::object ShellAdapter::report(const Execution& e, bool completed, bool timed_out) {
    ResultView view;
    view.execution_id = e.execution_id;
    view.completed = completed;
    view.stop_requested = e.stop_requested;
    view.exit = e.process->exit_status();
    // A completed execution has joined its readers: both streams have ended.
    view.stdout_text = e.output[0].capture().text(completed);
    view.stderr_text = e.output[1].capture().text(completed);
    view.timed_out = timed_out;
    view.truncated = e.output[0].capture().spilled() || e.output[1].capture().spilled();
    view.stdout_file = e.output[0].capture().file();
    view.stderr_file = e.output[1].capture().file();
    // The 600 seconds of a spill file start again with every result that names it.
    for (const auto& file : {view.stdout_file, view.stderr_file}) {
        if (file) spills_.named(*file, clock_());
    }
    return result_object(view);
}

void ShellAdapter::forget(const std::string& execution_id) {
    auto it = store_.find(execution_id);
    if (it == store_.end()) return;
    retire_files(*it->second, spills_);
    store_.erase(it);
}

asio::awaitable<bool> ShellAdapter::wait_for_run(std::shared_ptr<Execution> e, int budget_seconds) {
    if (!e->task->done() && budget_seconds > 0) {
        asio::steady_timer budget(co_await asio::this_coro::executor, std::chrono::seconds(budget_seconds));
        // The run task is only joined, never owned by this wait: when the budget runs out or the
        // caller goes away, the execution keeps running.
        co_await (e->task->join() || budget.async_wait(asio::use_awaitable));
    }
    if (!e->task->done()) co_return false;
    if (e->task->error()) std::rethrow_exception(e->task->error());
    co_return true;
}

asio::awaitable<void> ShellAdapter::terminate_and_finish(std::shared_ptr<Execution> e) {
    auto& process = *e->process;
    process.close_job();
    if (platform::tree_kill_uses_observed()) {
        auto observed = e->observed;
        auto pid = process.pid();
        auto* table = table_;
        auto job = [table, pid, observed] { platform::kill_observed_tree(*table, pid, observed); };
        co_await offload(std::move(job));
    } else {
        process.kill_group();
    }
    if (!process.poll_exit()) process.kill();
    co_await process.wait_exit_for(std::chrono::duration_cast<std::chrono::milliseconds>(kExitGrace));

    if (e->task->done()) co_return;
    asio::steady_timer grace(co_await asio::this_coro::executor, kPipeGraceAfterKill);
    co_await (e->task->join() || grace.async_wait(asio::use_awaitable));
    if (e->task->done()) co_return;
    e->task->cancel();
    co_await e->task->join();
}

asio::awaitable<bj::object> ShellAdapter::exec(std::string command, std::optional<std::string> cwd,
                                               int timeout_seconds) {
    sweep();
    auto e = start(command, cwd, co_await asio::this_coro::executor);
    store_[e->execution_id] = e;
    bool completed = false;
    std::exception_ptr failure;
    try {
        completed = co_await wait_for_run(e, timeout_seconds);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !is_cancelled(co_await asio::this_coro::cancellation_state)) std::rethrow_exception(failure);
    if (failure) {
        // The caller went away: nobody will ever ask for this execution, so it must not outlive
        // the request. The clean-up waits, yet the cancellation stays recorded, so that a batch
        // being cancelled does not go on with its next call.
        co_await asio::this_coro::throw_if_cancelled(false);
        e->stop_requested = true;
        co_await terminate_and_finish(e);
        forget(e->execution_id);
        co_await asio::this_coro::throw_if_cancelled(true);
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    auto result = report(*e, completed, !completed);
    if (completed) forget(e->execution_id);
    co_return result;
}

asio::awaitable<bj::object> ShellAdapter::status(std::string execution_id) {
    sweep();
    auto e = get(execution_id);
    const bool completed = e->task->done();
    if (completed && e->task->error()) std::rethrow_exception(e->task->error());
    auto result = report(*e, completed, false);
    if (completed) forget(execution_id);
    co_return result;
}

asio::awaitable<bj::object> ShellAdapter::wait(std::string execution_id, int timeout_seconds) {
    sweep();
    auto e = get(execution_id);
    const bool completed = co_await wait_for_run(e, timeout_seconds);
    auto result = report(*e, completed, !completed);
    if (completed) forget(execution_id);
    co_return result;
}

asio::awaitable<bj::object> ShellAdapter::stop(std::string execution_id) {
    sweep();
    auto e = get(execution_id);
    if (!e->task->done()) {
        e->stop_requested = true;
        co_await terminate_and_finish(e);
    }
    if (e->task->error()) std::rethrow_exception(e->task->error());
    auto result = report(*e, true, false);
    forget(execution_id);
    co_return result;
}

}  // namespace quorlen::methods::exec_command
