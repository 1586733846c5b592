// POSIX child processes: posix_spawn with the output on two pipes, the exit awaited through a
// pidfd registered with the loop's reactor (no thread and no SIGCHLD handler per process).
#include "platform/process.hpp"
#include "platform/spawn_posix.hpp"

#include "base/errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorlen::platform {

namespace asio = boost::asio;

struct ChildProcess::Impl {
    asio::any_io_executor loop;
    pid_t pid = -1;
    std::optional<asio::posix::stream_descriptor> pidfd;  // absent where the kernel has none
    std::optional<asio::readable_pipe> out;
    std::optional<asio::readable_pipe> err;
    std::optional<ExitStatus> status;
};

namespace {

// Closes both ends of the pipes that were made, on every early exit of start().
struct PipePair {
    int fds[2] = {-1, -1};
    ~PipePair() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void open() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno();
    }
    int release_read() { return std::exchange(fds[0], -1); }
};

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

void check(int rc) {
    if (rc != 0) throw OsError(rc);
}

void check_folder(const std::filesystem::path& cwd) {
    struct stat st {};
    if (::stat(cwd.c_str(), &st) != 0) throw_errno(cwd.string());
    if (!S_ISDIR(st.st_mode)) throw OsError(ENOTDIR, cwd.string());
}

ExitStatus status_of(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.code = info.si_status;
    } else {
        status.signal = info.si_status;
    }
    return status;
}

std::optional<ExitStatus> reap(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
        // ECHILD: somebody else reaped it (a SIGCHLD handler set to SIG_IGN); its status is lost.
        if (errno == ECHILD) return ExitStatus{};
        return std::nullopt;
    }
    if (info.si_pid == 0) return std::nullopt;  // still running
    return status_of(info);
}

}  // namespace

void reset_child_signals(posix_spawnattr_t& attr, short extra_flags) {
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attr, &all));
    check(posix_spawnattr_setsigmask(&attr, &none));
    check(posix_spawnattr_setflags(&attr,
                                   static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags)));
}

std::unique_ptr<ChildProcess> ChildProcess::start(const asio::any_io_executor& loop, const ProcessSpec& process) {
    // A C string would silently end at the first NUL and run something else than asked.
    auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    bool nul = has_nul(process.program) || (process.cwd && has_nul(process.cwd->native()));
    for (const auto& a : process.args) nul = nul || has_nul(a);
    if (nul) throw std::invalid_argument("embedded null byte");
    if (process.cwd) check_folder(*process.cwd);
    PipePair out, err;
    SpawnSetup setup;
    // Our own standard input may be a protocol stream (the stdio server's requests): a child that
    // read it would steal requests, so every child reads the null device instead.
    check(posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (process.capture_output) {
        out.open();
        err.open();
        check(posix_spawn_file_actions_adddup2(&setup.actions_, out.fds[1], STDOUT_FILENO));
        check(posix_spawn_file_actions_adddup2(&setup.actions_, err.fds[1], STDERR_FILENO));
    }
    // Nothing of the agent's (sockets, files) leaks into the child, whatever its close-on-exec flag.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1));
    if (process.cwd) check(posix_spawn_file_actions_addchdir_np(&setup.actions_, process.cwd->c_str()));
    reset_child_signals(setup.attr_, process.new_session ? POSIX_SPAWN_SETSID : 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(process.program.c_str()));
    for (const auto& a : process.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    auto impl = std::make_unique<Impl>();
    impl->loop = loop;
    const int rc =
        ::posix_spawnp(&impl->pid, process.program.c_str(), &setup.actions_, &setup.attr_, argv.data(), environ);
    if (rc != 0) throw OsError(rc, process.program);

    // From here on the handle owns the child; its destructor kills and reaps it on any failure.
    std::unique_ptr<ChildProcess> child(new ChildProcess(std::move(impl)));
    Impl& self = *child->impl_;
    if (process.capture_output) {
        ::close(std::exchange(out.fds[1], -1));
        ::close(std::exchange(err.fds[1], -1));
        self.out.emplace(loop, out.release_read());
        self.err.emplace(loop, err.release_read());
    }
    const long fd = ::syscall(SYS_pidfd_open, self.pid, 0);
    if (fd >= 0) self.pidfd.emplace(loop, static_cast<int>(fd));
    return child;
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
    if (!impl_ || impl_->status) return;
    ::kill(impl_->pid, SIGKILL);
    // After SIGKILL the exit is a matter of microseconds; reap so no zombie stays behind.
    while (::waitpid(impl_->pid, nullptr, 0) < 0 && errno == EINTR) {}
}

pid_type ChildProcess::pid() const { return impl_->pid; }

asio::readable_pipe* ChildProcess::stdout_pipe() { return impl_->out ? &*impl_->out : nullptr; }
asio::readable_pipe* ChildProcess::stderr_pipe() { return impl_->err ? &*impl_->err : nullptr; }

bool ChildProcess::poll_exit() {
    if (!impl_->status) impl_->status = reap(impl_->pid);
    return impl_->status.has_value();
}

std::optional<ExitStatus> ChildProcess::exit_status() const { return impl_->status; }

asio::awaitable<void> ChildProcess::wait_exit() {
    // Checking before each wait matters: the reactor watches the pidfd edge-triggered, so an exit
    // that happened before this wait was queued is seen here rather than by the reactor.
    auto polling_delay = std::chrono::milliseconds(1);
    while (!poll_exit()) {
        if (impl_->pidfd) {
            auto [ec] = co_await impl_->pidfd->async_wait(asio::posix::descriptor_base::wait_read,
                                                          asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
            if (ec) impl_->pidfd.reset();  // fall back to polling
        } else {
            asio::steady_timer timer(co_await asio::this_coro::executor, polling_delay);
            co_await timer.async_wait(asio::use_awaitable);
            polling_delay = std::min(polling_delay * 2, std::chrono::milliseconds(50));
        }
    }
}

void ChildProcess::kill() noexcept {
    // An unreaped child keeps its pid, so the signal cannot reach a stranger.
    if (!impl_->status) ::kill(impl_->pid, SIGKILL);
}

void ChildProcess::kill_group() noexcept { ::kill(-impl_->pid, SIGKILL); }

void ChildProcess::close_job() noexcept {}
bool ChildProcess::has_job() const { return false; }

ProcessSpec shell_process_spec(const std::string& command) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-lc", command};
    spec.new_session = true;
    return spec;
}

pid_type current_pid() { return ::getpid(); }

std::string executable_name(const std::string& base) { return base; }

std::string signal_name(int signal) {
    if (signal == SIGRTMIN) return "SIGRTMIN";
    if (signal == SIGRTMAX) return "SIGRTMAX";
    if (signal > 0 && signal < SIGRTMIN) {
        if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
    }
    return std::to_string(signal);
}

ExitStatus run_attached(const AttachedCommand& command) {
    SpawnSetup setup;
    if (command.discard_stdout) {
        check(posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
    }
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1));
    reset_child_signals(setup.attr_);
    std::vector<std::string> args{command.program.string()};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = command.env;
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, command.program.c_str(), &setup.actions_, &setup.attr_, argv.data(), envp.data());
    if (rc != 0) throw OsError(rc, command.program.string());

    const auto deadline =
        command.limit ? std::optional(std::chrono::steady_clock::now() + *command.limit) : std::nullopt;
    for (;;) {
        if (!deadline) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) == 0) return status_of(info);
            if (errno == EINTR) continue;
            if (errno == ECHILD) return ExitStatus{};
            throw_errno(command.program.string());
        }
        if (auto status = reap(pid)) return *status;
        if (std::chrono::steady_clock::now() >= *deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw TimeoutError(command.program.string() + " did not finish in time");
        }
        ::usleep(5000);
    }
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace quorlen::platform
