// Per-user autostart of one installation through the platform's service manager: a systemd user
// unit (Linux, `systemctl --user`), a Task Scheduler task (Windows, schtasks.exe) or a
// LaunchAgent (macOS, launchctl). The ownership marker `autostart.json` in the state directory
// records the one service this installation created; nothing else is ever controlled, and a
// definition that differs from ours is never replaced.
//
// `ServiceHost` holds the platform facts and the command runner that `service_action` works
// through, so that each platform's command lines can be checked anywhere with a recording
// runner. External commands run without a shell, output captured and not shown. Blocking;
// callable from any thread, no state kept between calls.
#pragma once

#include "installed/state_dir.hpp"
#include "platform/run_command.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::installed {

struct ServiceHost {
    std::string platform;  // "linux", "win32", "darwin" (anything else is unsupported)
    EnvLookup env;
    std::filesystem::path home;
    std::string user_id;  // the numeric user id (the launchd domain gui/<uid>)
    std::function<platform::CommandOutput(const std::vector<std::string>& argv)> run;
    // The text of a path as the service manager reads it (the system's own form).
    std::function<std::string(const std::filesystem::path&)> path_text;
};

// The running system.
ServiceHost system_service_host();

inline constexpr const char* kMarkerName = "autostart.json";

// The marker's members when it counts for this installation: a regular file (not a symbolic
// link) that parses as a JSON object whose service_id and platform match. Nothing otherwise.
std::optional<boost::json::object> owned_marker(const std::filesystem::path& resolved_state, const ServiceHost& host);

// One action, "enable", "start", "stop" or "remove", on the installation's service; returns
// {service_id, configured, action, online_verified}, or without online_verified and with
// configured false when there is no marker (and the action is not enable: nothing is done then).
// `executable` is needed by enable only.
boost::json::object service_action(std::string_view action, const std::filesystem::path& state,
                                   const std::optional<std::filesystem::path>& executable, const ServiceHost& host);
boost::json::object service_action(std::string_view action, const std::filesystem::path& state,
                                   const std::optional<std::filesystem::path>& executable);

// Whether the service manager reports the installation's service as configured (marker first).
bool service_configured(const std::filesystem::path& resolved_state, const ServiceHost& host);

}  // namespace quorlen::installed
