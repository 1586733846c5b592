// The agent command line: `enroll` pairs the computer with a gateway once, `run` connects the
// enrolled computer until it is stopped, `report-info` refreshes the computer's capacity at the
// gateway. Its usage text names the program `quorlen-agent`.
//
// `cli_main` parses, switches all logging off for the rest of the process, runs the sub-command
// and returns the exit code: 0 success, 2 failure or usage error, 75 update, 130 interrupt
// (SIGINT, and for `run` also SIGTERM). During `run` a second interrupt ends the process at once
// (std::_Exit with 130) instead of returning. The failure line names only the failure's kind, never its message; no token or
// credential is ever printed. Call it from one thread (it runs its own event loop); the in-process
// caller discards `out` and `err` as it likes.
//
// After an interrupt during `enroll` or `report-info`, the blocking request it abandoned may still
// be running on a worker thread; an executable should end promptly (see quorlen_agent_cli_main).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorlen::agent {

class Agent;

// The seam of the automatic update loop: a task that runs beside the connector from its start
// until the connector's `run` ends (then it is cancelled). It meets the connector only through
// `agent.requests()` and `agent.request_update_shutdown()`. The agent knows nothing of updates:
// the code that builds it (the installed program's run action) supplies the loop.
// Arguments: the connector, the state directory (the identity file's folder), the gateway origin.
using UpdateLoop = std::function<boost::asio::awaitable<void>(Agent& agent, std::filesystem::path state,
                                                              std::string gateway)>;

struct AgentHooks {
    UpdateLoop update_loop;  // empty: no automatic updates
};

inline constexpr int kUpdateExitCode = 75;  // UPDATE_EXIT_CODE
inline constexpr int kFailureExitCode = 2;
inline constexpr int kInterruptExitCode = 130;

// `args` are the arguments after the program name.
int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const AgentHooks& hooks = {});

// Composes and runs the whole agent on the calling coroutine's executor until the connector
// reaches a final status, which it returns ("update", "revoked", "replaced", "unauthorized").
// Prints the start line and, when the device report fails, its one line, to `out`.
boost::asio::awaitable<std::string> run_agent(std::filesystem::path identity_path,
                                              std::optional<std::filesystem::path> env_file, std::ostream& out,
                                              AgentHooks hooks = {});

// The exit code for the connector's final status.
int exit_code_for_status(const std::string& status);

// The short name of a failure's type, as the failure line shows it.
std::string failure_kind(const std::exception_ptr& error);

}  // namespace quorlen::agent
