// Local control of the agent of one state directory: its status (identity, running agent
// processes, autostart, a quick gateway probe) and start, stop, restart and the autostart switch.
//
// An agent is a process whose command line holds `run` and `--state-dir <this directory>`; the
// operations find agents by their command lines, so they see agents started by the autostart
// service, by `start_agent` and by hand alike, and never touch agents of other state directories.
// No lock and no state between calls: the process list is the only guard. Blocking (up to about 2 s
// for a start, 3 s for a stop, the probe's time-outs for a status); callable from any thread.
#pragma once

#include "platform/process_list.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::installed {

// The agents of `resolved_state` among `processes`, leaving out `self`. A state path given in a
// process's arguments is expanded and resolved against this process's folder (compared without
// case on Windows); one that cannot be resolved matches nothing.
// A child that an agent is starting shows the agent's command line until it runs its own program;
// `parent_of` tells those apart (they are left out).
std::vector<platform::pid_type> agent_pids(
    const std::vector<platform::ProcessCommandLine>& processes, const std::filesystem::path& resolved_state,
    std::string_view platform, platform::pid_type self,
    const std::function<std::optional<platform::pid_type>(platform::pid_type)>& parent_of);
std::vector<platform::pid_type> find_agents(const std::filesystem::path& resolved_state);

// The gateway probe: {reachable, device, http_status}. Without a machine id the gateway's
// /health, else the device's status with its credential. Bounded by 3-second time-outs.
boost::json::object probe_gateway(const std::string& gateway, const std::string& machine_id, const std::string& token);

// The program that agents run as (`<executable> run --state-dir <state>`) and whether it is the
// packaged executable, which alone may configure autostart. `running_program()` is this process's
// own; the desktop shell's tests name the built program instead.
struct AgentProgram {
    std::filesystem::path executable;
    bool packaged = false;
};
AgentProgram running_program();

boost::json::object local_status(const std::filesystem::path& state, const std::string& gateway);
boost::json::object autostart_status(const std::filesystem::path& state);
boost::json::object start_agent(const std::filesystem::path& state, const AgentProgram& program = running_program());
boost::json::object stop_agent(const std::filesystem::path& state);
boost::json::object restart_agent(const std::filesystem::path& state, const AgentProgram& program = running_program());
boost::json::object enable_autostart(const std::filesystem::path& state,
                                     const AgentProgram& program = running_program());
boost::json::object disable_autostart(const std::filesystem::path& state);

}  // namespace quorlen::installed
