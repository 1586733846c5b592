#include "platform/process_list.hpp"

#include "base/errors.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorlen::platform {
namespace {

std::optional<std::string> read_proc(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads exactly `size` bytes unless the other end closes first; the count read.
std::size_t read_full(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, p + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

}  // namespace

// The parent's id from /proc/<pid>/stat: the field after the state, behind the command name
// (which may itself hold blanks and parentheses). 0 when it cannot be read.

std::vector<ProcessCommandLine> list_process_command_lines() {
    std::vector<ProcessCommandLine> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
        const auto raw = read_proc(std::string("/proc/") + entry->d_name + "/cmdline");
        if (!raw || raw->empty()) continue;
        ProcessCommandLine process{pid, {}};
        std::size_t start = 0;
        while (start < raw->size()) {
            std::size_t stop = raw->find('\0', start);
            if (stop == std::string::npos) stop = raw->size();
            process.args.emplace_back(raw->substr(start, stop - start));
            start = stop + 1;
        }
        found.push_back(std::move(process));
    }
    ::closedir(proc);
    return found;
}

std::optional<pid_type> parent_process(pid_type pid) {
    const auto stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The field after the state, behind the command name (which may hold blanks and parentheses).
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const std::size_t state = stat->find_first_not_of(' ', close + 1);
    if (state == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long long parent = std::strtoll(stat->c_str() + state + 1, &end, 10);
    if (end == stat->c_str() + state + 1 || parent < 0) return std::nullopt;
    return static_cast<pid_type>(parent);
}

std::optional<std::string> process_incarnation(pid_type pid) {
    const auto stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // Fields after the command name, which may itself hold blanks and parentheses.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < stat->size() && fields.size() < 20) {
        std::size_t blank = stat->find(' ', at);
        if (blank == std::string::npos) blank = stat->size();
        fields.push_back(stat->substr(at, blank - at));
        at = blank + 1;
    }
    // fields[0] is the state, fields[19] the start time in clock ticks after boot.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    return fields[19];
}

bool request_termination(pid_type pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0; }

bool force_kill(pid_type pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

pid_type start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    return start_detached_logged(argv, cwd, {});
}

pid_type start_detached_logged(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                               const std::filesystem::path& output) {
    if (argv.empty()) throw OsError(EINVAL);
    int log = -1;
    if (!output.empty()) {
        log = ::open(output.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (log < 0) throw_errno(output.string());
    }
    // Everything the children use is prepared here: after fork only async-signal-safe calls.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string folder = cwd.string();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        if (log >= 0) ::close(log);
        throw OsError(error);
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (log >= 0) ::close(log);
        throw OsError(error);
    }
    if (middle == 0) {
        // The middle process makes a new session and hands the program to init by ending, so the
        // program is nobody's child here and never our zombie.
        ::close(report[0]);
        ::setsid();
        const pid_t program = ::fork();
        if (program < 0) {
            const int error = errno;
            const pid_type none = 0;
            write_all(report[1], &none, sizeof none);
            write_all(report[1], &error, sizeof error);
            ::_exit(1);
        }
        if (program == 0) {
            int error = 0;
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            int out = report[1];
            const int null = ::open("/dev/null", O_RDWR);
            const int sink = log >= 0 ? log : null;
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(sink, 1) < 0 || ::dup2(sink, 2) < 0) {
                error = errno;
            } else if (::chdir(folder.c_str()) != 0) {
                error = errno;
            } else {
                if (null > 2) ::close(null);
                if (log > 2) ::close(log);
                // Nothing of ours but the report pipe (closed by a successful exec) reaches it.
                if (out != 3 && ::dup2(out, 3) == 3) out = 3;
                ::fcntl(out, F_SETFD, FD_CLOEXEC);
                ::closefrom(out + 1);
                ::execve(args[0], args.data(), environ);
                error = errno;
            }
            write_all(out, &error, sizeof error);
            ::_exit(127);
        }
        const pid_type id = program;
        write_all(report[1], &id, sizeof id);
        ::_exit(0);
    }
    ::close(report[1]);
    if (log >= 0) ::close(log);
    pid_type program = 0;
    int error = 0;
    const bool got_pid = read_full(report[0], &program, sizeof program) == sizeof program;
    const bool failed = read_full(report[0], &error, sizeof error) == sizeof error;
    ::close(report[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    if (!got_pid || program <= 0) throw OsError(failed ? error : ECHILD, argv[0]);
    if (failed) throw OsError(error, error == ENOENT || error == ENOTDIR ? folder : argv[0]);
    return program;
}

}  // namespace quorlen::platform
