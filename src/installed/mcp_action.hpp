// The mcp action: the method core served to one local MCP client over standard input and
// output. JSON-RPC on standard output and nothing else; diagnostics on standard error.
//
// Settings are the QUORLEN_MCP_* keys of the environment over an agent.env: the one given, or
// else the one of the state directory (prepared first), so that a local client and the gateway
// agent share one workspace, skills folder and file store. At the end of its input it answers
// the requests already read (for a few seconds at most), stops every command still running and
// ends with 0. SIGINT and SIGTERM stop reading, cancel the requests in flight, stop every running
// command and end with 128 + the signal's number (130, 143); a second one ends the process at
// once with the same status. A failure to start prints one line on standard error and gives 1.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorlen::installed {

int serve_mcp(const std::optional<std::filesystem::path>& env_file, const std::optional<std::string>& state_dir);

}  // namespace quorlen::installed
