#include "installed/autostart.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "installed/failures.hpp"
#include "installed/service_definitions.hpp"
#include "platform/crypto.hpp"
#include "platform/file_acl.hpp"
#include "platform/paths.hpp"
#include "platform/self_process.hpp"

#include <boost/json.hpp>

#include <cerrno>
#include <chrono>
#include <regex>
#include <system_error>

namespace quorlen::installed {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr auto kCommandLimit = std::chrono::seconds(60);

std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
    return text;
}

// Runs a command that must succeed.
platform::CommandOutput must(const ServiceHost& host, const std::vector<std::string>& argv) {
    auto result = host.run(argv);
    if (!result.started || result.exit_code != 0) {
        throw CommandFailed("Command '" + joined(argv) + "' returned non-zero exit status " +
                            std::to_string(result.exit_code));
    }
    return result;
}

bool succeeds(const ServiceHost& host, const std::vector<std::string>& argv) {
    const auto result = host.run(argv);
    return result.started && result.exit_code == 0;
}

void remove_if_present(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw OsError(ec, path.string());
}

// Writes a service definition that this installation owns; an identical one is accepted.
void write_owned_definition(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (fs::is_symlink(status)) throw InvalidValue("Service definition is a symbolic link; refusing to replace it");
    if (fs::exists(status)) {
        if (fs::is_regular_file(status) && paths::read_file(path) == bytes) return;
        throw AlreadyExists("A different service definition exists; review it before replacement");
    }
    platform::create_private_directories(path.parent_path());
    platform::write_new_private_file(path, bytes);
}

enum class MarkerState { absent, foreign, owned };

struct Marker {
    MarkerState state = MarkerState::absent;
    bj::object members;
};

Marker read_marker(const fs::path& state, const std::string& id, const ServiceHost& host, bool strict) {
    const fs::path file = state / kMarkerName;
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (!fs::exists(status)) return {};
    if (!fs::is_regular_file(status)) return {MarkerState::foreign, {}};
    bj::value document;
    try {
        document = json::parse(json::strip_bom(paths::read_file(file)));
    } catch (const InvalidArgument&) {
        if (strict) throw InvalidValue("Autostart ownership metadata is not valid JSON");
        return {MarkerState::foreign, {}};
    }
    if (!document.is_object()) return {MarkerState::foreign, {}};
    const bj::object& members = document.as_object();
    const auto* found_id = members.if_contains("service_id");
    const auto* found_platform = members.if_contains("platform");
    const bool matches = found_id && found_id->is_string() && found_id->as_string() == id && found_platform &&
                         found_platform->is_string() && found_platform->as_string() == host.platform;
    return {matches ? MarkerState::owned : MarkerState::foreign, members};
}

fs::path unit_folder(const ServiceHost& host) {
    if (const auto config = host.env("XDG_CONFIG_HOME")) {
        if (!fs::path(*config).is_absolute()) throw InvalidValue("XDG_CONFIG_HOME must be absolute");
        return fs::path(*config) / "systemd" / "user";
    }
    return host.home / ".config" / "systemd" / "user";
}

void systemd_step(std::string_view action, const fs::path& state, const std::string& id, const std::string& exe,
                  const ServiceHost& host) {
    const fs::path unit_file = unit_folder(host) / (id + ".service");
    const std::string unit = id + ".service";
    if (!succeeds(host, {"systemctl", "--user", "show-environment"})) {
        throw OperationError("No running systemd user manager; use the foreground run command instead");
    }
    if (action == "enable") {
        write_owned_definition(unit_file, systemd_unit(exe, host.path_text(state)));
        must(host, {"systemctl", "--user", "daemon-reload"});
        must(host, {"systemctl", "--user", "enable", unit});
    } else if (action == "start") {
        must(host, {"systemctl", "--user", "start", unit});
        must(host, {"systemctl", "--user", "is-active", unit});
    } else if (action == "stop") {
        must(host, {"systemctl", "--user", "stop", unit});
    } else {
        must(host, {"systemctl", "--user", "disable", "--now", unit});
        remove_if_present(unit_file);
        must(host, {"systemctl", "--user", "daemon-reload"});
    }
}

void task_scheduler_step(std::string_view action, const fs::path& state, const std::string& id, const std::string& exe,
                         bool owned, const ServiceHost& host) {
    if (action == "enable") {
        const std::string who = host.run({"whoami", "/user", "/fo", "csv", "/nh"}).output;
        static const std::regex kSid("S-1-[0-9]+(?:-[0-9]+)+");
        std::smatch sid;
        if (!std::regex_search(who, sid, kSid)) throw OperationError("Windows user SID could not be resolved");
        if (!owned && succeeds(host, {"schtasks.exe", "/Query", "/TN", id, "/XML"})) {
            throw AlreadyExists("An unowned task already has the requested name");
        }
        const std::string document = windows_task(exe, host.path_text(state), sid.str());
        // Inside the state directory, so the file inherits its protection.
        const fs::path folder = state / ("task-" + crypto::to_hex(crypto::random_bytes(8)));
        platform::create_private_directories(folder);
        try {
            platform::write_new_private_file(folder / "task.xml", task_file_bytes(document));
            must(host, {"schtasks.exe", "/Create", "/TN", id, "/XML", host.path_text(folder / "task.xml"), "/F"});
        } catch (...) {
            std::error_code ec;
            fs::remove_all(folder, ec);
            throw;
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    } else if (action == "start") {
        must(host, {"schtasks.exe", "/Run", "/TN", id});
    } else if (action == "stop") {
        must(host, {"schtasks.exe", "/End", "/TN", id});
    } else {
        must(host, {"schtasks.exe", "/End", "/TN", id});
        must(host, {"schtasks.exe", "/Delete", "/TN", id, "/F"});
    }
}

void launchd_step(std::string_view action, const fs::path& state, const std::string& id, const std::string& exe,
                  const ServiceHost& host) {
    const std::string label = launch_agent_label(id);
    const fs::path plist = host.home / "Library" / "LaunchAgents" / (label + ".plist");
    const std::string domain = "gui/" + host.user_id;
    const std::string target = domain + "/" + label;
    if (action == "enable") {
        write_owned_definition(plist, launch_agent(exe, host.path_text(state)));
    } else if (action == "start") {
        if (succeeds(host, {"launchctl", "print", target})) {
            must(host, {"launchctl", "kickstart", target});
        } else {
            must(host, {"launchctl", "bootstrap", domain, host.path_text(plist)});
        }
    } else {
        if (succeeds(host, {"launchctl", "print", target})) must(host, {"launchctl", "bootout", target});
        if (action == "remove") remove_if_present(plist);
    }
}

}  // namespace

ServiceHost system_service_host() {
    ServiceHost host;
    host.platform = std::string(platform::platform_id());
    host.env = process_environment();
    host.home = paths::home_directory().value_or("");
    host.user_id = platform::current_user_id();
    host.run = [](const std::vector<std::string>& argv) { return platform::run_command(argv, kCommandLimit); };
    host.path_text = [](const fs::path& path) { return path.string(); };
    return host;
}

std::optional<bj::object> owned_marker(const fs::path& state, const ServiceHost& host) {
    const Marker marker = read_marker(state, service_id(host.path_text(state), host.platform), host, false);
    if (marker.state != MarkerState::owned) return std::nullopt;
    return marker.members;
}

bj::object service_action(std::string_view action, const fs::path& state_dir, const std::optional<fs::path>& executable,
                          const ServiceHost& host) {
    if (action != "enable" && action != "start" && action != "stop" && action != "remove") {
        throw InvalidValue("Unknown service action");
    }
    const fs::path state = resolve_state_dir(state_dir.string());
    const std::string id = service_id(host.path_text(state), host.platform);
    const Marker marker = read_marker(state, id, host, true);
    if (marker.state == MarkerState::foreign) {
        throw InvalidValue("Autostart ownership metadata does not match this installation");
    }
    const bool owned = marker.state == MarkerState::owned;
    if (!owned && action != "enable") {
        return bj::object{{"service_id", id}, {"configured", false}, {"action", action}};
    }
    std::string exe;
    if (action == "enable") {
        std::error_code ec;
        if (!executable || !fs::is_regular_file(*executable, ec)) {
            throw InvalidValue("An installed Agent executable is required");
        }
        exe = checked_path(host.path_text(paths::resolve(executable->string())), host.platform);
        const auto* recorded = owned ? marker.members.if_contains("executable") : nullptr;
        if (owned && !(recorded && recorded->is_string() && recorded->as_string() == exe)) {
            throw InvalidValue("An existing service uses another executable; remove its autostart first");
        }
        // The marker goes there once the service is registered; without the folder the service
        // would be left registered with no marker, which nothing could then remove.
        if (!fs::is_directory(state, ec)) throw OsError(ENOENT, state.string());
    }
    if (host.platform == "linux") {
        systemd_step(action, state, id, exe, host);
    } else if (host.platform == "win32") {
        task_scheduler_step(action, state, id, exe, owned, host);
    } else if (host.platform == "darwin") {
        launchd_step(action, state, id, exe, host);
    } else {
        throw InvalidValue("Unsupported autostart platform");
    }
    const fs::path marker_file = state / kMarkerName;
    if (action == "enable" && !owned) {
        const bj::object members{{"service_id", id}, {"platform", host.platform}, {"executable", exe}};
        platform::write_new_private_file(marker_file, json::plain(members) + "\n");
    } else if (action == "remove") {
        remove_if_present(marker_file);
    }
    return bj::object{
        {"service_id", id}, {"configured", action != "remove"}, {"action", action}, {"online_verified", false}};
}

bj::object service_action(std::string_view action, const fs::path& state, const std::optional<fs::path>& executable) {
    return service_action(action, state, executable, system_service_host());
}

bool service_configured(const fs::path& state, const ServiceHost& host) {
    if (!owned_marker(state, host)) return false;
    const std::string id = service_id(host.path_text(state), host.platform);
    if (host.platform == "win32") return succeeds(host, {"schtasks.exe", "/Query", "/TN", id});
    if (host.platform == "linux") return succeeds(host, {"systemctl", "--user", "is-enabled", id + ".service"});
    if (host.platform == "darwin") {
        std::error_code ec;
        return fs::exists(host.home / "Library" / "LaunchAgents" / (launch_agent_label(id) + ".plist"), ec);
    }
    return false;
}

}  // namespace quorlen::installed
