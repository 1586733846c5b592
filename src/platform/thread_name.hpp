// Names the calling thread as debuggers and process lists show it (for example
// "quorlen-agent-ui"). Names longer than the system allows are cut; failures are ignored.
#pragma once

#include <string>

namespace quorlen::platform {

void name_this_thread(const std::string& name);

}  // namespace quorlen::platform
