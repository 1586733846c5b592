// Short external commands with a fixed argument list, bounded in time.
//
// The program runs without a shell (its arguments reach it as given), with an empty standard
// input, standard error discarded, standard output captured and none of our other descriptors
// (handles); on Windows without a console window. When the time limit passes, the program and everything it started in its process group
// (a job on Windows) are killed. Nothing is logged. Callable from any thread; blocks the caller.
// On Windows a batch file (.bat, .cmd) can only run through cmd.exe, which interprets its
// arguments; it is run only when every argument is plain (see run_command_rules.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::platform {

struct CommandOutput {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;  // -1 when it did not exit on its own
    std::string output;  // raw bytes of standard output, cut at the capture limit
};

// `argv[0]` is a path or a name looked up on the search path.
CommandOutput run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::size_t max_output = 1 << 20);

// The executable that `name` resolves to on the search path (PATHEXT applies on Windows).
std::optional<std::filesystem::path> find_executable(std::string_view name);

}  // namespace quorlen::platform
