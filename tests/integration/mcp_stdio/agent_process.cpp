#include "integration/mcp_stdio/agent_process.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorlen::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

AgentProcess::AgentProcess() {
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "skills");
    {
        std::ofstream env(dir_ / "agent.env");
        env << "QUORLEN_MCP_DEFAULT_PROJECT_PATH='" << (dir_ / "work").string() << "'\n"
            << "QUORLEN_MCP_SKILLS_PATH='" << (dir_ / "skills").string() << "'\n"
            << "QUORLEN_MCP_FILE_STORE='" << (dir_ / "store").string() << "'\n";
    }
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QUORLEN_MCP_", 12) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (build_dir() / "quorlen-agent").string();
    std::string mcp = "mcp", flag = "--env-file", env_file = (dir_ / "agent.env").string();
    char* argv[] = {program.data(), mcp.data(), flag.data(), env_file.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    if (rc != 0) throw std::runtime_error("cannot start quorlen-agent: " + std::string(std::strerror(rc)));
}

AgentProcess::~AgentProcess() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void AgentProcess::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("write to the agent failed");
        done += static_cast<std::size_t>(n);
    }
}

void AgentProcess::close_input() {
    ::close(in_);
    in_ = -1;
}

std::optional<std::string> AgentProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[1 << 16];
    for (;;) {
        // Only the bytes not yet looked at: an answer can be many megabytes long.
        if (auto end = pending_.find('\n', scanned_); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            scanned_ = 0;
            return line;
        }
        scanned_ = pending_.size();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

boost::json::value AgentProcess::read_answer(std::chrono::milliseconds limit) {
    auto line = read_line(limit);
    if (!line) throw std::runtime_error("no answer from the agent in time");
    return json::parse(*line);
}

std::optional<int> AgentProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return status_;
}

long AgentProcess::status_kib(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

std::string rpc(const std::string& id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}\n";
}

std::string call_one(const std::string& id, const std::string& method, const std::string& command) {
    return rpc(
        id, "tools/call",
        R"({"name":"call_methods","arguments":{"calls":[{"method":")" + method + R"(","command":)" + command + "}]}}");
}

std::string first_text(const boost::json::value& answer) {
    return std::string(answer.at("result").at("structuredContent").at("results").at(0).at("text").as_string());
}

std::vector<pid_t> processes_with(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(marker) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace quorlen::testing
