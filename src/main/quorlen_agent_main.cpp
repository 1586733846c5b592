// Entry of the installed program `quorlen-agent`: its command line of actions (installed/entry.hpp),
// with the desktop shell serving the actions that need it.
#include "desktop/command_actions.hpp"
#include "installed/entry.hpp"
#include "platform/allocator.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    quorlen::platform::configure_allocator();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = quorlen::installed::app_main(args, std::cout, std::cerr, quorlen::desktop::command_actions());
    std::cout.flush();
    std::cerr.flush();
    // After an interrupt a blocking request may still run on a helper thread; do not wait for it.
    if (code == 130) std::_Exit(code);
    return code;
}
