// The entry point of the installed program `quorlen-agent`: its command line of actions, the
// state directory and gateway every action starts from, and the one failure handler that turns
// what an action throws into the failure lines and the exit code.
//
// Exit codes: 0 success, 2 failure or usage error, 130 interrupt; `run` returns the agent's own
// code; `self-test` fails with 1 and `mcp` with 1 (both outside the handler, message on standard
// error). Call from the main thread only (it may change signal handling and the process's
// standard descriptors while an action runs).
#pragma once

#include "installed/desktop_actions.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace quorlen::installed {

// `args` are the arguments after the program name. Results and failure lines go to `out`, usage
// errors to `err`. `desktop` serves `ui`, `login` and `logout` (each absent handler: not available).
int app_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const DesktopActions& desktop = {});

}  // namespace quorlen::installed
