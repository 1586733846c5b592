#include "installed/run_action.hpp"

#include "agent/agent_cli.hpp"
#include "installed/update_handoff.hpp"
#include "platform/self_process.hpp"

#include <streambuf>

namespace quorlen::installed {

int run_agent_action(const StatePaths& state, const AgentCommand& command) {
    int code = 0;
    {
        platform::DiscardedOutput quiet;
        std::ostream discard(nullptr);
        code = command({"run", "--identity", state.identity.string(), "--env-file", state.env_file.string()}, discard,
                       discard);
    }
    if (code == agent::kUpdateExitCode) {
        schedule_pending_update(state.state);
        return 0;
    }
    return code;
}

int run_agent_action(const StatePaths& state) { return run_agent_action(state, agent::cli_main); }

}  // namespace quorlen::installed
