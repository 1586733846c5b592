#include "installed/local_control.hpp"

#include "agent/identity.hpp"
#include "base/errors.hpp"
#include "core/config.hpp"
#include "installed/autostart.hpp"
#include "installed/bundle.hpp"
#include "installed/service_definitions.hpp"
#include "installed/state_dir.hpp"
#include "platform/http_client.hpp"
#include "platform/paths.hpp"
#include "platform/self_process.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace quorlen::installed {
namespace fs = std::filesystem;
namespace bj = boost::json;
using platform::pid_type;

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(3);
constexpr int kStartLooks = 20;
constexpr auto kStartPause = std::chrono::milliseconds(100);
constexpr auto kStopGrace = std::chrono::seconds(3);

std::string folded(const fs::path& path, std::string_view platform) {
    std::string text = path.generic_string();
    if (platform == "win32") {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    }
    return text;
}

bool has_identity(const fs::path& state) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(state / "identity.json", ec));
}

bj::value unauthorised_or_unknown(int status) {
    return bj::object{{"connected", false}, {"status", status == 401 ? "unauthorized" : "unknown"}};
}

}  // namespace

std::vector<pid_type> agent_pids(const std::vector<platform::ProcessCommandLine>& processes,
                                 const fs::path& resolved_state, std::string_view platform, pid_type self,
                                 const std::function<std::optional<pid_type>(pid_type)>& parent_of) {
    const std::string wanted = folded(resolved_state, platform);
    std::vector<pid_type> found;
    for (const auto& process : processes) {
        if (process.pid == self) continue;
        const auto& args = process.args;
        if (std::find(args.begin(), args.end(), "run") == args.end()) continue;
        const auto flag = std::find(args.begin(), args.end(), "--state-dir");
        if (flag == args.end() || flag + 1 == args.end()) continue;
        try {
            if (folded(paths::resolve(*(flag + 1)), platform) == wanted) found.push_back(process.pid);
        } catch (...) {
            // A path that cannot be resolved names no folder.
        }
    }
    // A child the agent is starting shows the agent's command line until it runs its own program
    // (on a busy machine for a while): a child of an agent is no second agent. Only the few
    // matches are asked for their parent.
    if (found.size() > 1) {
        const std::set<pid_type> agents(found.begin(), found.end());
        std::erase_if(found, [&](pid_type pid) {
            const std::optional<pid_type> parent = parent_of(pid);
            return parent && agents.count(*parent) > 0;
        });
    }
    return found;
}

std::vector<pid_type> find_agents(const fs::path& state) {
    return agent_pids(platform::list_process_command_lines(), state, platform::platform_id(), platform::current_pid(),
                      platform::parent_process);
}

bj::object probe_gateway(const std::string& gateway, const std::string& machine_id, const std::string& token) {
    http::Request request;
    request.url = machine_id.empty() ? gateway + "/health" : gateway + "/agent/" + machine_id + "/status";
    if (!machine_id.empty()) request.bearer = token;
    request.timeouts = http::Timeouts{kProbeLimit, kProbeLimit, {}};
    request.require_success = false;
    const bj::object unreachable{{"reachable", false}, {"device", nullptr}, {"http_status", nullptr}};
    try {
        const http::Response response = http::perform(request);
        if (machine_id.empty()) {
            return bj::object{
                {"reachable", response.status == 200}, {"device", nullptr}, {"http_status", response.status}};
        }
        if (response.status != 200) {
            return bj::object{{"reachable", true},
                              {"device", unauthorised_or_unknown(response.status)},
                              {"http_status", response.status}};
        }
        const bj::value body = response.json();
        if (!body.is_object()) return unreachable;
        const auto& answer = body.as_object();
        auto member = [&](const char* key, bj::value fallback) {
            const auto* found = answer.if_contains(key);
            return found ? *found : fallback;
        };
        bj::object device{{"connected", member("connected", nullptr)},
                          {"status", member("status", "unknown")},
                          {"last_seen", member("last_seen", nullptr)}};
        return bj::object{{"reachable", true}, {"device", std::move(device)}, {"http_status", response.status}};
    } catch (...) {
        return unreachable;
    }
}

bj::object autostart_status(const fs::path& state_dir) {
    const fs::path state = resolve_state_dir(state_dir.string());
    const ServiceHost host = system_service_host();
    return bj::object{{"configured", service_configured(state, host)},
                      {"service_id", service_id(state.string(), host.platform)}};
}

bj::object local_status(const fs::path& state_dir, const std::string& gateway) {
    const fs::path state = resolve_state_dir(state_dir.string());
    const fs::path identity_file = state / "identity.json";
    std::optional<agent::AgentConfig> identity;
    bool identity_error = false;
    std::error_code ec;
    if (fs::is_regular_file(identity_file, ec)) {
        try {
            identity.emplace(agent::AgentConfig::load(identity_file));
        } catch (...) {
            identity_error = true;
        }
    }
    const std::vector<pid_type> pids = find_agents(state);
    const bj::object network = identity ? probe_gateway(identity->gateway(), identity->machine_id(), identity->token())
                                        : probe_gateway(gateway, "", "");
    bj::array pid_list;
    for (const pid_type pid : pids) pid_list.emplace_back(pid);
    return bj::object{
        {"version", kPackageVersion},
        {"state_dir", state.string()},
        {"identity", bj::object{{"configured", identity.has_value()},
                                {"machine_id", identity ? bj::value(identity->machine_id()) : bj::value(nullptr)},
                                {"gateway", identity ? identity->gateway() : gateway},
                                {"error", identity_error}}},
        {"service", bj::object{{"running", !pids.empty()}, {"pids", std::move(pid_list)}}},
        {"autostart", autostart_status(state)},
        {"network", network},
    };
}

AgentProgram running_program() { return AgentProgram{platform::self_executable(), running_packaged()}; }

bj::object start_agent(const fs::path& state_dir, const AgentProgram& program) {
    const fs::path state = resolve_state_dir(state_dir.string());
    if (!has_identity(state)) throw OperationError("This computer is not enrolled yet");
    if (!find_agents(state).empty()) return bj::object{{"started", false}, {"already_running", true}};
    const ServiceHost host = system_service_host();
    if (service_configured(state, host)) {
        service_action("start", state, std::nullopt, host);
    } else {
        platform::start_detached({program.executable.string(), "run", "--state-dir", state.string()}, state);
    }
    for (int look = 0; look < kStartLooks; ++look) {
        if (!find_agents(state).empty()) return bj::object{{"started", true}, {"already_running", false}};
        std::this_thread::sleep_for(kStartPause);
    }
    return bj::object{{"started", true}, {"already_running", false}, {"process_detection", "pending"}};
}

bj::object stop_agent(const fs::path& state_dir) {
    const fs::path state = resolve_state_dir(state_dir.string());
    const ServiceHost host = system_service_host();
    if (owned_marker(state, host)) {
        try {
            service_action("stop", state, std::nullopt, host);
        } catch (...) {
            // The processes are ended below whatever the service manager said.
        }
    }
    // Each process is remembered with its incarnation, so that an id reused meanwhile by some
    // other program is never killed.
    std::map<pid_type, std::string> found;
    for (const pid_type pid : find_agents(state)) {
        if (auto incarnation = platform::process_incarnation(pid)) found.emplace(pid, *incarnation);
    }
    for (const auto& [pid, incarnation] : found) platform::request_termination(pid);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    auto still_running = [&] {
        std::vector<pid_type> alive;
        for (const auto& [pid, incarnation] : found) {
            if (platform::process_incarnation(pid) == incarnation) alive.push_back(pid);
        }
        return alive;
    };
    while (!still_running().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const pid_type pid : still_running()) platform::force_kill(pid);
    return bj::object{{"stopped", true}, {"processes", found.size()}};
}

bj::object restart_agent(const fs::path& state, const AgentProgram& program) {
    stop_agent(state);
    return start_agent(state, program);
}

bj::object enable_autostart(const fs::path& state_dir, const AgentProgram& program) {
    const fs::path state = resolve_state_dir(state_dir.string());
    if (!program.packaged) throw OperationError("Autostart can only be configured by the installed packaged Agent");
    return service_action("enable", state, program.executable);
}

bj::object disable_autostart(const fs::path& state_dir) {
    return service_action("remove", resolve_state_dir(state_dir.string()), std::nullopt);
}

}  // namespace quorlen::installed
