// The console setup dialogue: prepares the state directory, makes sure the computer has a device
// identity (enrolling it with an account API token when it has none) and offers to turn on
// autostart. Reads answers from standard input; prints on `out`.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace quorlen::installed {

struct SetupOptions {
    std::string state;    // the resolved state directory
    std::string gateway;  // normalised
    std::string name;     // device name
    bool no_start = false;
    bool prepare_only = false;
};

int setup_dialogue(const SetupOptions& options, std::ostream& out);

}  // namespace quorlen::installed
