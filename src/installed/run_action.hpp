// The run action: the agent of one state directory in the foreground, all of its console output
// discarded, as autostart services and local control start it.
#pragma once

#include "installed/state_dir.hpp"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorlen::installed {

// The agent command line (enroll, run, report-info): arguments, output and error streams; the
// exit code.
using AgentCommand = std::function<int(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)>;

// Runs `run --identity <state>/identity.json --env-file <state>/agent.env` in-process with the
// process's standard output and error on the null device. An update exit (75) hands the staged
// update to its installer and returns 0; any other code is returned unchanged. The state
// directory is not prepared: the agent needs both files to exist already.
int run_agent_action(const StatePaths& state, const AgentCommand& command);
int run_agent_action(const StatePaths& state);

}  // namespace quorlen::installed
