// Child processes driven from the event loop: start a program with its output on two pipes, read
// the pipes, wait for the exit without blocking the loop, and kill.
//
// A `ChildProcess` belongs to one io_context; every member is called from that loop's thread
// (`run_captured` is the blocking exception, for worker threads). The caller owns the handle; a
// child that is still running when its handle is destroyed is killed and reaped, so no handle
// leaves a zombie or a stray process behind.
//
// Every child reads its standard input from the null device and inherits no other descriptor or
// handle of ours than its standard ones.
//
// POSIX: posix_spawn (optionally in a new session), the exit awaited through a pidfd on the
// reactor. Windows: CreateProcessW with overlapped pipes, an optional kill-on-close job, the exit
// awaited on the process handle.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::platform {

using pid_type = std::int64_t;

struct ProcessSpec {
    std::string program;  // an absolute path, or a name looked up on the search path
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;  // absent: the agent's own working directory
    bool capture_output = true;                // stdout and stderr on two pipes (stdin is always the null device)
    bool new_session = false;                  // POSIX: leader of a new session; Windows: new process group
    bool no_window = false;                    // Windows: CREATE_NO_WINDOW
    bool kill_job = false;                     // Windows: a job that ends every process in it when closed
};

// How a process ended: an exit status, or (POSIX) the number of the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    // The exit status, or minus the signal number (the usual "return code" convention).
    int return_code() const { return code ? *code : -signal.value_or(0); }
};

class ChildProcess {
public:
    // Starts the program. Throws OsError naming the working folder or the program when it
    // cannot start (missing program, bad folder, no resources).
    static std::unique_ptr<ChildProcess> start(const boost::asio::any_io_executor& loop, const ProcessSpec& spec);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_type pid() const;

    // The read ends of the output pipes (null when output is not captured). They live as long as
    // the handle.
    boost::asio::readable_pipe* stdout_pipe();
    boost::asio::readable_pipe* stderr_pipe();

    // Completes once the process has exited and been reaped. Several coroutines may wait at once.
    // Cancellation ends the wait with operation_aborted and leaves the process alone.
    boost::asio::awaitable<void> wait_exit();
    // Same, for at most `limit`; true when the process has been reaped.
    boost::asio::awaitable<bool> wait_exit_for(std::chrono::milliseconds limit);
    // Reaps the process if it has exited, without waiting; true when it has been reaped.
    bool poll_exit();
    std::optional<ExitStatus> exit_status() const;

    // Kills the process itself; nothing happens once it has been reaped.
    void kill() noexcept;
    // POSIX: SIGKILL to the process group whose id is this process's id (the session started
    // with `new_session`); a group that no longer exists is ignored. Windows: nothing.
    void kill_group() noexcept;
    // Windows: closes the kill job, which ends every process in it; at most once. POSIX: nothing.
    void close_job() noexcept;
    bool has_job() const;

    struct Impl;

private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Appends everything that arrives on `pipe` to `sink`, reading at most 65,536 bytes at a time,
// until end-of-file or an error. Cancellation ends it quietly. Both must outlive the coroutine.
boost::asio::awaitable<void> read_pipe(boost::asio::readable_pipe& pipe, std::string& sink);

// Same, handing each piece to `take` and awaiting it before reading on, so a slow consumer holds
// back the writer instead of piling the output up in memory. The piece stays valid only until the
// awaitable completes.
using PipeConsumer = std::function<boost::asio::awaitable<void>(std::string_view piece)>;
boost::asio::awaitable<void> read_pipe(boost::asio::readable_pipe& pipe, PipeConsumer take);

// The program and arguments that run `command` through this platform's shell: `/bin/sh -lc`
// in a new session, or PowerShell told to write UTF-8 (without a byte-order mark).
ProcessSpec shell_process_spec(const std::string& command);

// This process's own id.
pid_type current_pid();

// `base` as this platform names a program file ("ssh", or "ssh.exe" on Windows).
std::string executable_name(const std::string& base);

// The name of a signal ("SIGKILL"), or its number as text when it has none.
std::string signal_name(int signal);

// Blocking: starts the program, collects both outputs and waits for its end. For worker threads.
struct CapturedRun {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};
CapturedRun run_captured(const ProcessSpec& spec);

// Blocking: runs a program attached to this process's terminal (standard input, output and error
// inherited, output optionally sent to the null device) in the environment `env` ("NAME=value"
// entries), and waits for its end. Past `limit`, when given, the program is killed and TimeoutError
// thrown. Throws OsError when it cannot start. For the command line's own thread.
struct AttachedCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool discard_stdout = false;
    std::optional<std::chrono::milliseconds> limit;
};
ExitStatus run_attached(const AttachedCommand& command);

// This process's environment as "NAME=value" entries, in the system's order.
std::vector<std::string> current_environment();

}  // namespace quorlen::platform
