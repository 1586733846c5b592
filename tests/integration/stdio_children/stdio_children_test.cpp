// The real `quorlen-agent mcp` driven as a client drives it: requests on a pipe that stays open,
// answers read line by line. Commands it starts must leave the request stream and every other
// descriptor of the server alone. Every wait is bounded; the server is stopped by its pid.
#include "base/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <map>
#include <thread>

extern char** environ;

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

class StdioServer {
public:
    StdioServer(const std::filesystem::path& env_file) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        to_server_ = in[1];
        from_server_ = out[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // QUORLEN_MCP_* keys of the environment would override the test's agent.env.
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            if (!std::string_view(*e).starts_with("QUORLEN_MCP_")) env_text.emplace_back(*e);
        }
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string program = (build_dir() / "quorlen-agent").string(), mcp = "mcp", flag = "--env-file",
                    env_path = env_file.string();
        char* argv[] = {program.data(), mcp.data(), flag.data(), env_path.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) throw std::runtime_error("cannot start " + program);
    }

    ~StdioServer() {
        ::close(to_server_);  // end of input ends the server
        const auto deadline = steady::now() + 10s;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (steady::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::close(from_server_);
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(to_server_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next answer line; fails the test when none arrives within `limit`.
    bj::value read_answer(std::chrono::milliseconds limit = 30s) {
        const auto deadline = steady::now() + limit;
        std::size_t end;
        while ((end = pending_.find('\n')) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
            pollfd p{from_server_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) throw std::runtime_error("no answer in time");
            char buffer[65536];
            const ssize_t n = ::read(from_server_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the server closed its output");
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return json::parse(line);
    }

private:
    pid_t pid_ = -1;
    int to_server_ = -1;
    int from_server_ = -1;
    std::string pending_;
};

std::string request(int id, const std::string& method, const bj::object& params) {
    return json::compact_ascii(bj::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

bj::object exec_call(const std::string& command) {
    return bj::object{{"method", "exec_command"},
                      {"command", bj::object{{"action", "start"}, {"command", command}, {"timeoutSeconds", 30}}}};
}

// The exec_command result of call `index` of a call_methods answer.
bj::object exec_result(const bj::value& answer, std::size_t index) {
    const auto& call = answer.at("result").at("structuredContent").at("results").as_array().at(index);
    return json::parse(call.at("text").as_string()).as_object();
}

TEST(StdioChildren, CommandsReadNothingOfTheRequestStreamAndSeeNoDescriptorOfOurs) {
    TempDir dir;
    write_file(dir / "agent.env", "QUORLEN_MCP_DEFAULT_PROJECT_PATH=" + (dir / "projects").string() +
                                      "\nQUORLEN_MCP_SKILLS_PATH=" + (dir / "skills").string() +
                                      "\nQUORLEN_MCP_FILE_STORE=" + (dir / "store").string() + "\n");
    StdioServer server(dir / "agent.env");
    server.send(request(1, "initialize",
                        {{"protocolVersion", "2025-06-18"},
                         {"capabilities", bj::object{}},
                         {"clientInfo", bj::object{{"name", "test"}, {"version", "1"}}}}));
    ASSERT_EQ(server.read_answer().at("id"), 1);
    server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    // `cat` ends at once on an empty input; it must neither take the ping that follows nor fail
    // on the server's non-blocking stream. `ls` of its own descriptors sees only the standard
    // ones and the folder it lists.
    bj::array calls{exec_call("cat"), exec_call("exec ls /proc/self/fd")};
    server.send(request(2, "tools/call", {{"name", "call_methods"}, {"arguments", bj::object{{"calls", calls}}}}));
    server.send(request(3, "ping", {}));
    std::map<std::int64_t, bj::value> answers;
    while (answers.size() < 2) {
        bj::value answer = server.read_answer();
        answers[answer.at("id").to_number<std::int64_t>()] = answer;
    }
    EXPECT_EQ(answers.at(3).at("result"), bj::object{});

    const auto cat = exec_result(answers.at(2), 0);
    EXPECT_EQ(cat.at("status"), "completed") << json::plain(cat);
    EXPECT_EQ(cat.at("exitCode"), 0) << json::plain(cat);
    EXPECT_EQ(cat.at("stdout"), "");
    const auto ls = exec_result(answers.at(2), 1);
    EXPECT_EQ(ls.at("exitCode"), 0) << json::plain(ls);
    EXPECT_EQ(ls.at("stdout"), "0\n1\n2\n3\n");
}

}  // namespace
}  // namespace quorlen::testing
