// The device identity of a state directory, enrolled on first use with an account API token read
// from the terminal. The token is never printed, stored or logged, and it is wiped once
// enrollment has ended, whatever the outcome.
//
// Blocks on the terminal and the network; call from the command line's thread.
#pragma once

#include "agent/identity.hpp"
#include "installed/state_dir.hpp"

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorlen::installed {

// Reads an account API token from the terminal without echo after "Fleet API Token (hidden
// input): ". Without a terminal that can hide the input it fails instead of reading visibly.
std::string prompt_token();

// Runs `work` on a helper thread and waits for it; Ctrl-C meanwhile throws Interrupted at once,
// leaving the work behind (the process is expected to end soon after).
void run_interruptible(std::function<void()> work);

// The identity of the state directory: the existing identity.json when it belongs to `gateway`
// (no token asked), else the computer is enrolled under `name` with a token from prompt_token(),
// after the three explanatory lines on `out`. Throws InvalidValue "Existing identity belongs to a
// different Gateway; it was not replaced" for an identity of another gateway (left untouched).
agent::AgentConfig ensure_identity(const StatePaths& state, std::string_view gateway, std::string_view name,
                                   std::ostream& out);

// The computer's host name: the default device name.
std::string host_name();

}  // namespace quorlen::installed
