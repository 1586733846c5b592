#include "installed/state_dir.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"
#include "installed/failures.hpp"
#include "platform/file_acl.hpp"
#include "platform/paths.hpp"
#include "platform/run_command.hpp"
#include "platform/self_process.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <system_error>

namespace quorlen::installed {
namespace fs = std::filesystem;

namespace {

constexpr auto kCommandLimit = std::chrono::seconds(60);

fs::path home_folder() {
    const auto home = paths::home_directory();
    if (!home || home->empty()) throw OperationError("The home folder of the current user is unknown");
    return fs::path(*home);
}

// Creates one folder with owner-only access; an existing one is left as it is.
void make_private_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::create_directory(folder, ec)) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) throw OsError(ec, folder.string());
        return;
    }
    if (ec) throw OsError(ec, folder.string());
}

std::string run_checked(const std::vector<std::string>& argv) {
    const auto result = platform::run_command(argv, kCommandLimit);
    if (!result.started || result.exit_code != 0) {
        throw CommandFailed("Command '" + argv.front() + "' returned non-zero exit status " +
                            std::to_string(result.exit_code));
    }
    return result.output;
}

// Windows: the folder's access-control list grants full control to the current user alone,
// inherited by everything below it.
void restrict_windows_folder(const fs::path& state) {
    const std::string account(text::trim(run_checked({"whoami"})));
    run_checked({"icacls.exe", state.string(), "/inheritance:r", "/grant:r", account + ":(OI)(CI)F"});
}

}  // namespace

EnvLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

StatePaths state_paths(const fs::path& state) {
    return StatePaths{state,
                      state / "identity.json",
                      state / "agent.env",
                      state / "workspace",
                      state / "skills",
                      state / "file-delivery"};
}

fs::path default_state_dir(std::string_view platform, const EnvLookup& env, const fs::path& home) {
    if (platform == "win32") {
        const auto local = env("LOCALAPPDATA");
        const fs::path base = local ? fs::path(*local) : home / "AppData" / "Local";
        return base / "QuorlenAgent" / "state";
    }
    if (platform == "darwin") return home / "Library" / "Application Support" / "QuorlenAgent" / "state";
    if (platform == "linux") {
        const auto xdg = env("XDG_STATE_HOME");
        if (!xdg) return home / ".local" / "state" / "quorlen-agent";
        if (!fs::path(*xdg).is_absolute()) throw InvalidValue("XDG_STATE_HOME must be absolute");
        return fs::path(*xdg) / "quorlen-agent";
    }
    throw InvalidValue("Unsupported installation platform");
}

fs::path default_state_dir() {
    const std::string_view platform = platform::platform_id();
    // The home folder is only looked up where the platform's row needs it.
    if (platform == "linux") {
        const auto xdg = process_environment()("XDG_STATE_HOME");
        if (xdg) return default_state_dir(platform, process_environment(), fs::path());
    }
    return default_state_dir(platform, process_environment(), home_folder());
}

fs::path resolve_state_dir(std::string_view path) {
    try {
        return paths::resolve(path);
    } catch (const std::invalid_argument&) {
        throw InvalidValue("The state directory path contains a NUL character");
    }
}

std::string env_quoted_path(const fs::path& path) {
    std::string quoted = "'";
    for (const char c : path.generic_string()) {
        if (c == '\\' || c == '\'') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

std::string env_file_text(const StatePaths& p) {
    return "QUORLEN_MCP_DEFAULT_PROJECT_PATH=" + env_quoted_path(p.workspace) + "\n" +
           "QUORLEN_MCP_SKILLS_PATH=" + env_quoted_path(p.skills) + "\n" +
           "QUORLEN_MCP_FILE_STORE=" + env_quoted_path(p.file_store) + "\n";
}

StatePaths prepare_state(std::string_view state) {
    const StatePaths p = state_paths(resolve_state_dir(state));
    std::error_code ec;
    if (p.state.has_parent_path()) {
        fs::create_directories(p.state.parent_path(), ec);
        if (ec) throw OsError(ec, p.state.parent_path().string());
    }
    make_private_folder(p.state);
    if (platform::platform_id() == "win32") {
        restrict_windows_folder(p.state);
    } else {
        // Also when it existed with wider rights.
        fs::permissions(p.state, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) throw OsError(ec, p.state.string());
    }
    for (const fs::path* folder : {&p.workspace, &p.skills, &p.file_store}) make_private_folder(*folder);
    try {
        platform::write_new_private_file(p.env_file, env_file_text(p));
    } catch (const OsError& e) {
        // The user's own agent.env (or anything standing in its place) is never rewritten.
        if (e.code() != std::errc::file_exists) throw;
    }
    return p;
}

}  // namespace quorlen::installed
