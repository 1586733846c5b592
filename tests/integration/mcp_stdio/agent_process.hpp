// Drives the real `quorlen-agent mcp` as a child over two pipes, the way a local MCP client does,
// with every wait bounded. The child gets its own temporary state (project folder, skills, file
// store) and an environment without QUORLEN_MCP_* keys.
#pragma once

#include "support/test_support.hpp"

#include <boost/json/value.hpp>

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::testing {

class AgentProcess {
public:
    AgentProcess();
    ~AgentProcess();  // kills the child if it still runs
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    pid_t pid() const { return pid_; }
    const TempDir& dir() const { return dir_; }

    // Writes everything (blocking; the child reads as it goes).
    void send(const std::string& bytes);
    void close_input();
    // The next answer line, or nothing when the output ended or `limit` passed first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The next answer, parsed; fails the test when none arrives in time.
    boost::json::value read_answer(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The exit status (or 128 + signal); nothing when the child did not end within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

    // A line of /proc/<pid>/status such as "VmHWM" or "VmRSS", in KiB.
    long status_kib(const std::string& key) const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
    std::optional<int> status_;
};

// One JSON-RPC request line.
std::string rpc(const std::string& id, const std::string& method, const std::string& params);
// The tools/call line of a call_methods batch with one call.
std::string call_one(const std::string& id, const std::string& method, const std::string& command);
// The text of the first call's summary in a call_methods answer.
std::string first_text(const boost::json::value& answer);

// Processes whose command line contains `marker` (a zombie has none and does not count).
std::vector<pid_t> processes_with(const std::string& marker);

}  // namespace quorlen::testing
