// The desktop shell's handlers for the installed command line (installed/desktop_actions.hpp):
// `login --token`/`--token-stdin` through a DesktopController and `logout` through a
// DesktopAccount of the state directory. The executable passes them to app_main.
#pragma once

#include "installed/desktop_actions.hpp"

namespace quorlen::desktop {

installed::DesktopActions command_actions();

}  // namespace quorlen::desktop
