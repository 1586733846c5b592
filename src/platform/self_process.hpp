// Facts about the running program and its own process that the installed distribution needs:
// which platform it runs on, where its executable lies, whether its standard input is a
// terminal, and a way to silence its standard output and error for a while.
//
// Stateless apart from `DiscardedOutput`, which changes the process's standard descriptors while
// it lives (one at a time, on the thread that drives the command line).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorlen::platform {

// "linux", "win32" or "darwin"; empty on any other system.
std::string_view platform_id();

// The running executable, absolute and resolved through symbolic links. Throws OsError when the
// system cannot tell.
std::filesystem::path self_executable();

bool stdin_is_terminal();

// The numeric id of the current user (POSIX); empty on Windows.
std::string current_user_id();

// Windows: shows the console window of the process, if it has one. Elsewhere nothing.
void show_console_window();

// Points standard output and standard error at the null device, and back when destroyed, so that
// nothing written meanwhile (by any thread or library) reaches the terminal or a log.
class DiscardedOutput {
public:
    DiscardedOutput();
    ~DiscardedOutput();
    DiscardedOutput(const DiscardedOutput&) = delete;
    DiscardedOutput& operator=(const DiscardedOutput&) = delete;

private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

}  // namespace quorlen::platform
