// The computer's processes seen by their command lines, and the few things done to processes
// that this program did not start as children: asking one to end, killing it, and starting a
// program detached from us.
//
// Linux reads /proc (no external program); Windows enumerates with Toolhelp and reads each
// command line from the process itself. Stateless; callable from any thread; everything blocks
// briefly.
#pragma once

#include "platform/process.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::platform {

struct ProcessCommandLine {
    pid_type pid = 0;
    std::vector<std::string> args;  // argv, the program first
};

// Every process whose command line can be read; those that vanish or refuse are left out, and so
// are processes without a command line (kernel threads, zombies).
std::vector<ProcessCommandLine> list_process_command_lines();

// The id of the process's parent; nothing once the process is gone or when the system cannot tell.
std::optional<pid_type> parent_process(pid_type pid);

// An identity of the process with this id that changes when the id is reused (its start time);
// nothing once the process is gone (a zombie counts as gone).
std::optional<std::string> process_incarnation(pid_type pid);

// SIGTERM on POSIX; on Windows the process is ended. False when it is gone or refuses.
bool request_termination(pid_type pid);
// SIGKILL on POSIX, TerminateProcess on Windows. False when it is gone or refuses.
bool force_kill(pid_type pid);

// Starts `argv` (argv[0] an absolute path) with standard input, output and error on the null
// device and `cwd` as its working folder, detached: in a new session (POSIX; it is not our child
// and leaves no zombie) or in a new process group without console or window (Windows). Returns
// its process id; throws OsError when it cannot start.
pid_type start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// The same with standard output and error appended to the file `output` (created owner-only when
// missing).
pid_type start_detached_logged(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                               const std::filesystem::path& output);

}  // namespace quorlen::platform
