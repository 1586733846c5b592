#include "installed/run_action.hpp"

#include "agent/agent_cli.hpp"
#include "installed/update_handoff.hpp"
#include "platform/self_process.hpp"
#include "update/update_loop.hpp"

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

int run_agent_action(const StatePaths& state) {
    // The agent keeps itself updated through the loop that this layer plugs into it.
    auto command = [](const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
        agent::AgentHooks hooks;
        hooks.update_loop = &update::agent_update_loop;
        return agent::cli_main(args, out, err, hooks);
    };
    return run_agent_action(state, command);
}

}  // namespace quorlen::installed
