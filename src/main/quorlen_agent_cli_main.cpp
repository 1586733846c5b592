// Entry of the agent command line `quorlen-agent-cli` (enroll, run, report-info).
#include "agent/agent_cli.hpp"

#include "platform/allocator.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    quorlen::platform::configure_allocator();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = quorlen::agent::cli_main(args, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    // After an interrupt a blocking request may still run on a worker thread; do not wait for it.
    if (code == quorlen::agent::kInterruptExitCode) std::_Exit(code);
    return code;
}
