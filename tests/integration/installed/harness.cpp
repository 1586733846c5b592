#include "harness.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace quorlen::testing {
namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {

constexpr const char* kStandInSystemctl = R"(#!/bin/sh
# Stand-in for systemctl: records its arguments, fails the verbs named in STANDIN_SYSTEMCTL_FAIL.
printf '%s\n' "$*" >> "$STANDIN_SYSTEMCTL_LOG"
for arg in "$@"; do
  case "$arg" in
    --*) ;;
    *) verb=$arg; break ;;
  esac
done
for failing in $STANDIN_SYSTEMCTL_FAIL; do
  [ "$failing" = "$verb" ] && exit 1
done
exit 0
)";

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

int wait_child(pid_t pid, steady::time_point deadline) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (steady::now() >= deadline) {
            ADD_FAILURE() << "quorlen-agent did not end in time";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

AppHarness::AppHarness() {
    fs::create_directories(home());
    fs::create_directories(dir_ / "bin");
    write_file(dir_ / "bin" / "systemctl", kStandInSystemctl);
    fs::permissions(dir_ / "bin" / "systemctl", fs::perms::owner_all);
    env_["HOME"] = home().string();
    env_["XDG_STATE_HOME"] = (dir_ / "xdg-state").string();
    env_["XDG_CONFIG_HOME"] = config_home().string();
    env_["PATH"] = (dir_ / "bin").string() + ":/usr/bin:/bin";
    env_["STANDIN_SYSTEMCTL_LOG"] = systemctl_log().string();
    env_["LANG"] = "C.UTF-8";
    if (const char* ca = std::getenv("SSL_CERT_FILE")) env_["SSL_CERT_FILE"] = ca;
}

AppHarness::~AppHarness() {
    // Agents started detached are nobody's children: end them by pid.
    for (const auto& state : tracked_) {
        for (const int pid : agents_of(state)) ::kill(pid, SIGKILL);
    }
}

void AppHarness::set_env(const std::string& name, std::optional<std::string> value) {
    if (value) {
        env_[name] = *value;
    } else {
        env_.erase(name);
    }
}

std::vector<std::string> AppHarness::environment() const {
    std::vector<std::string> env;
    for (const auto& [k, v] : env_) env.push_back(k + "=" + v);
    return env;
}

std::vector<std::string> AppHarness::systemctl_calls() const {
    std::vector<std::string> calls;
    std::ifstream in(systemctl_log());
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

fs::path AppHarness::packaged(const std::optional<std::string>& installer_defaults, const std::string& program) {
    const fs::path app = dir_ / "bundle" / "app";
    fs::create_directories(app / "resources" / "agent");
    if (!fs::exists(app / "quorlen-agent")) fs::copy_file(build_dir() / program, app / "quorlen-agent");
    write_file(app / "packaged-bundle", "");
    if (installer_defaults) write_file(app / "resources" / "agent" / "installer_defaults.json", *installer_defaults);
    return app / "quorlen-agent";
}

Outcome AppHarness::run(const std::vector<std::string>& args, const std::string& input, std::chrono::seconds limit,
                        const std::optional<fs::path>& program) {
    std::vector<std::string> argv{program ? program->string() : (build_dir() / "quorlen-agent").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment();
    auto argp = pointers(argv);
    auto envp = pointers(env);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const std::string cwd = dir().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();  // no controlling terminal
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Small inputs fit the pipe; the child reads them when it wants to.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "write to child";
    ::close(in[1]);
    Outcome outcome;
    const auto deadline = steady::now() + limit;
    std::vector<pollfd> fds{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && steady::now() < deadline) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (const auto& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    outcome.code = wait_child(pid, deadline);
    return outcome;
}

PtyOutcome AppHarness::run_in_terminal(const std::vector<std::string>& args, const std::vector<Exchange>& script,
                                       const std::optional<fs::path>& program, std::chrono::seconds limit) {
    std::vector<std::string> argv{program ? program->string() : (build_dir() / "quorlen-agent").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment();
    env.push_back("TERM=dumb");
    auto argp = pointers(argv);
    auto envp = pointers(env);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    const std::string slave_name = ::ptsname(master);
    const std::string cwd = dir().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int slave = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
        if (slave < 0) ::_exit(126);
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    PtyOutcome outcome;
    const auto deadline = steady::now() + limit;
    std::size_t step = 0;
    std::size_t searched_from = 0;
    auto advance = [&] {
        while (step < script.size()) {
            const auto at = outcome.screen.find(script[step].wait_for, searched_from);
            if (at == std::string::npos) return;
            searched_from = at + script[step].wait_for.size();
            // Let the program switch echo off and start reading before the answer arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (::write(master, script[step].type.data(), script[step].type.size()) < 0) return;
            ++step;
        }
    };
    for (;;) {
        advance();
        if (steady::now() >= deadline) break;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                outcome.script_completed = step == script.size();
                // Whatever is still buffered on the terminal.
                char buffer[4096];
                ::fcntl(master, F_SETFL, O_NONBLOCK);
                for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) outcome.screen.append(buffer, n);
                ::close(master);
                return outcome;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the terminal closed: the program ended
        outcome.screen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    outcome.code = wait_child(pid, deadline);
    outcome.script_completed = step == script.size();
    return outcome;
}

void AppHarness::write_identity(const fs::path& state, const std::string& gateway) {
    fs::create_directories(state);
    const boost::json::object identity{{"gateway", gateway},
                                       {"machine_id", "machine-7"},
                                       {"token", "dev1ce-T0KEN_abcdefghijklmnopqrstuvwxyz0123456789"}};
    write_file(state / "identity.json", boost::json::serialize(identity));
}

std::vector<int> agents_of(const fs::path& state) { return processes_of(state, "run"); }

std::vector<int> processes_of(const fs::path& state, const std::string& action) {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (std::size_t start = 0; start < raw.size();) {
            const std::size_t stop = raw.find('\0', start);
            args.push_back(raw.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
            if (stop == std::string::npos) break;
            start = stop + 1;
        }
        for (std::size_t i = 0; i + 2 < args.size(); ++i) {
            if (args[i] == action && args[i + 1] == "--state-dir" && fs::path(args[i + 2]) == state)
                found.push_back(pid);
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace quorlen::testing
