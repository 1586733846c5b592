// `quorlen-agent mcp` driven over its standard streams by a client that misbehaves: an oversized
// line, a flood of large answers it does not read, cancellations, end of input and signals while
// commands run.
#include "integration/mcp_stdio/agent_process.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace quorlen::testing {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// Polls (bounded) until no process carries `marker`; returns those left.
std::vector<pid_t> left_behind(const std::string& marker, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto found = processes_with(marker);
    while (!found.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        found = processes_with(marker);
    }
    for (pid_t pid : found) ::kill(pid, SIGKILL);  // ours: the marker is unique to this test
    return found;
}

bool appears(const std::string& marker, std::size_t count, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (processes_with(marker).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string unique_marker() { return "3600." + std::to_string(::getpid()) + std::to_string(std::rand() % 100000); }

TEST(McpStdioAgent, OversizedLineGetsAParseErrorAndTheNextRequestIsServed) {
    AgentProcess agent;
    agent.send(rpc("1", "ping", "{}"));
    ASSERT_EQ(agent.read_answer().at("id"), bj::value(1));
    const long idle = agent.status_kib("VmRSS");

    // 65 MiB of a JSON string that never ends, sent in pieces so the test itself stays small.
    agent.send(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":")");
    const std::string piece(1 << 20, 'a');
    for (int i = 0; i < 65; ++i) agent.send(piece);
    agent.send("\"}}\n" + rpc("3", "ping", "{}"));

    bj::value refused = agent.read_answer();
    EXPECT_EQ(refused.at("id"), bj::value(nullptr));
    EXPECT_EQ(refused.at("error").at("code"), bj::value(-32700));
    bj::value next = agent.read_answer();
    EXPECT_EQ(next.at("id"), bj::value(3));
    EXPECT_EQ(next.at("result"), bj::object{});
    // The line's buffer went back: nothing near its size stays resident.
    const long after = agent.status_kib("VmRSS");
    std::cout << "oversized line: VmRSS idle " << idle << " KiB, after " << after << " KiB, VmHWM "
              << agent.status_kib("VmHWM") << " KiB\n";
    EXPECT_LT(after - idle, 32 * 1024);

    agent.close_input();
    EXPECT_EQ(agent.wait_exit(30s), 0);
}

TEST(McpStdioAgent, AFloodOfLargeReadsWhoseAnswersAreNotReadStaysBounded) {
    AgentProcess agent;
    const std::size_t size = 8u << 20;
    write_file(agent.dir() / "big.txt", std::string(size, 'q'));
    agent.send(rpc("0", "ping", "{}"));
    ASSERT_EQ(agent.read_answer().at("id"), bj::value(0));
    const long idle = agent.status_kib("VmRSS");

    const int reads = 40;
    std::string flood;
    const std::string command = R"({"path":")" + (agent.dir() / "big.txt").string() + R"("})";
    for (int i = 1; i <= reads; ++i) flood += call_one(std::to_string(i), "read_file", command);
    agent.send(flood);
    // Give the server time to take in whatever it is going to take in while nobody reads.
    std::this_thread::sleep_for(3s);
    const long stalled_peak = agent.status_kib("VmHWM");

    std::vector<bool> seen(reads + 1, false);
    for (int i = 1; i <= reads; ++i) {
        bj::value answer = agent.read_answer(60s);
        const auto id = answer.at("id").as_int64();
        ASSERT_TRUE(id >= 1 && id <= reads);
        seen[static_cast<std::size_t>(id)] = true;
        EXPECT_EQ(first_text(answer).size(), size);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), reads);
    const long peak = agent.status_kib("VmHWM");
    std::cout << "flood of " << reads << " reads of 8 MiB: idle VmRSS " << idle << " KiB, peak while stalled "
              << stalled_peak - idle << " KiB above idle, peak overall " << peak - idle << " KiB above idle\n";
    // Unbounded, the stalled answers alone would take well over 600 MiB.
    EXPECT_LT(peak - idle, 256 * 1024);

    agent.close_input();
    EXPECT_EQ(agent.wait_exit(30s), 0);
}

TEST(McpStdioAgent, CancelledCallIsNotAnsweredAndCancelsOnlyWhatItWaitsFor) {
    AgentProcess agent;
    const std::string marker = unique_marker();
    // A start that is still waiting: its cancellation ends the command.
    agent.send(call_one("1", "exec_command", R"({"command":"sleep )" + marker + R"(1"})"));
    ASSERT_TRUE(appears(marker + "1", 1));
    agent.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"
               "\n" +
               rpc("2", "ping", "{}"));
    EXPECT_EQ(agent.read_answer().at("id"), bj::value(2));
    EXPECT_TRUE(left_behind(marker + "1").empty());

    // A wait that is cancelled leaves its command running.
    agent.send(call_one("3", "exec_command", R"({"command":"sleep )" + marker + R"(2","timeoutSeconds":0})"));
    bj::value started = agent.read_answer();
    ASSERT_EQ(started.at("id"), bj::value(3));
    const std::string execution = std::string(json::parse(first_text(started)).at("executionId").as_string());
    agent.send(call_one("4", "exec_command", R"({"action":"wait","executionId":")" + execution + R"("})"));
    agent.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})"
               "\n" +
               call_one("5", "exec_command", R"({"action":"status","executionId":")" + execution + R"("})"));
    bj::value status = agent.read_answer();
    ASSERT_EQ(status.at("id"), bj::value(5));
    EXPECT_EQ(json::parse(first_text(status)).at("status"), bj::value("running"));

    agent.close_input();
    EXPECT_EQ(agent.wait_exit(30s), 0);
    // Neither cancelled request was ever answered.
    EXPECT_EQ(agent.read_line(5s), std::nullopt);
    EXPECT_TRUE(left_behind(marker).empty());
}

// How the client ends the session, and the status the agent ends with.
struct Ending {
    const char* name;
    int signal;  // 0: end of input
    int status;
};

TEST(McpStdioAgent, EveryEndingStopsTheRunningCommandTreesAndExits) {
    for (const Ending ending :
         {Ending{"end of input", 0, 0}, Ending{"SIGTERM", SIGTERM, 143}, Ending{"SIGINT", SIGINT, 130}}) {
        SCOPED_TRACE(ending.name);
        AgentProcess agent;
        const std::string marker = unique_marker();
        // A yielded command with a grandchild, and a start still waiting when the session ends.
        agent.send(call_one(
            "1", "exec_command",
            R"({"command":"sh -c 'sleep )" + marker + R"(1 & wait' & sleep )" + marker + R"(2","timeoutSeconds":0})"));
        EXPECT_EQ(agent.read_answer().at("id"), bj::value(1));
        agent.send(call_one("2", "exec_command", R"({"command":"sleep )" + marker + R"(3"})") + rpc("3", "ping", "{}"));
        EXPECT_EQ(agent.read_answer().at("id"), bj::value(3));
        ASSERT_TRUE(appears(marker, 4));  // the two shells and the three sleeps, at least four of them

        if (ending.signal == 0) {
            agent.close_input();
        } else {
            ::kill(agent.pid(), ending.signal);
        }
        EXPECT_EQ(agent.wait_exit(30s), ending.status);
        EXPECT_TRUE(left_behind(marker).empty());
    }
}

}  // namespace
}  // namespace quorlen::testing
