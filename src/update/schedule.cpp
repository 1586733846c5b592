#include "update/schedule.hpp"

#include "base/errors.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "platform/self_process.hpp"
#include "update/helper_scripts.hpp"
#include "update/release.hpp"
#include "update/staging.hpp"
#include "update/state_folder.hpp"

#include <cstdlib>
#include <system_error>

namespace quorlen::update {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

std::string windows_powershell() {
    const char* root = std::getenv("SystemRoot");
    return std::string(root != nullptr && *root != '\0' ? root : "C:\\Windows") +
           "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

bj::object scheduled(const bj::object& plan, const char* mode) {
    return bj::object{{"scheduled", true}, {"version", plan.at("version")}, {"mode", mode}};
}

}  // namespace

bool automatic_update_supported(std::string_view platform_name) {
    return platform_name == "linux" || platform_name == "win32";
}

bj::object schedule_pending_update(const fs::path& state, const ScheduleOptions& options) {
    const std::optional<bj::object> plan = pending_update(state);
    // A plan left from before the program was replaced by other means may be older than the program
    // now running: applying it would downgrade, so it counts as none.
    if (!plan || version_tuple(plan->at("version").get_string()) <= version_tuple(options.current_version)) {
        throw OperationError("No verified staged update is available");
    }
    const fs::path executable = fs::absolute(options.executable);
    const std::int64_t parent =
        options.parent_pid != 0 ? options.parent_pid : static_cast<std::int64_t>(platform::current_pid());
    const std::string platform_name =
        options.platform_name.empty() ? std::string(platform::platform_id()) : options.platform_name;
    const std::function<platform::pid_type(const std::vector<std::string>&, const fs::path&)> start =
        options.start ? options.start : [](const std::vector<std::string>& argv, const fs::path& cwd) {
            return platform::start_detached(argv, cwd);
        };

    const fs::path folder = update_folder(state);
    const fs::path result = folder / "result.json";
    remove_if_present(result);

    if (platform_name == "win32") {
        const HelperValues values = helper_values(*plan, state, executable, parent, result, true);
        const fs::path script = folder / "apply-update.ps1";
        write_private_file(script, render_windows_helper(values));
        start({windows_powershell(), "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
               script.string()},
              folder);
        return scheduled(*plan, "automatic");
    }
    if (platform_name == "linux") {
        const HelperValues values = helper_values(*plan, state, executable, parent, result, false);
        const fs::path script = folder / "apply-update.sh";
        write_private_file(script, render_linux_helper(values), fs::perms::owner_all);
        start({script.string()}, folder);
        return scheduled(*plan, "automatic");
    }
    if (platform_name == "darwin") {
        start({"/usr/bin/open", std::string(plan->at("artifact_path").get_string())}, folder);
        return scheduled(*plan, "interactive");
    }
    throw InvalidValue("Unsupported update platform");
}

}  // namespace quorlen::update
