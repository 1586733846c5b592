// What every program we start with posix_spawn inherits of our signal state: nothing. Shared by
// the POSIX seams that start programs (process_posix.cpp, run_command_posix.cpp,
// system_browser_posix.cpp); included by POSIX files only.
#pragma once

#include <spawn.h>

namespace quorlen::platform {

// The child starts with default dispositions for every signal and an empty mask, whatever the
// calling thread has (an agent that ignores SIGPIPE must not hand that to a shell pipeline: `yes |
// head` would spin on EPIPE); `extra_flags` adds POSIX_SPAWN_SETSID, POSIX_SPAWN_SETPGROUP, ...
// Throws OsError when the attributes are refused.
void reset_child_signals(posix_spawnattr_t& attr, short extra_flags = 0);

}  // namespace quorlen::platform
