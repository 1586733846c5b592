// The per-user state directory of one installation: where it lies by default, how it is made
// ready (folders, protection, the first agent.env), and the text of that agent.env.
//
// Everything blocks on the file system; callable from any thread, no state kept.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::installed {

// Reads one variable of an environment; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_environment();

// The named paths of a prepared state directory.
struct StatePaths {
    std::filesystem::path state;
    std::filesystem::path identity;    // identity.json
    std::filesystem::path env_file;    // agent.env
    std::filesystem::path workspace;   // workspace/
    std::filesystem::path skills;      // skills/
    std::filesystem::path file_store;  // file-delivery/
};
StatePaths state_paths(const std::filesystem::path& resolved_state);

// The default state directory of `platform` ("win32", "darwin" or "linux"). Creates nothing.
// Throws InvalidValue "XDG_STATE_HOME must be absolute" for a set XDG_STATE_HOME that is not
// absolute (empty included) and "Unsupported installation platform" for any other platform.
std::filesystem::path default_state_dir(std::string_view platform, const EnvLookup& env,
                                        const std::filesystem::path& home);
// Same for the running platform, the process environment and the user's home folder.
std::filesystem::path default_state_dir();

// `path` with a leading ~ expanded, made absolute and resolved through symbolic links: the one
// form every later path is built from.
std::filesystem::path resolve_state_dir(std::string_view path);

// One agent.env value: the path in forward-slash form, in single quotes, backslashes doubled and
// single quotes escaped, as the environment-file reader reads it back.
std::string env_quoted_path(const std::filesystem::path& path);
// The three lines of the first agent.env.
std::string env_file_text(const StatePaths& paths);

// Creates and protects the state directory (mode 0700; an access-control list on Windows), its
// workspace/, skills/ and file-delivery/ folders (0700) where missing, and agent.env (0600) when
// it does not exist; an existing agent.env is never rewritten. Idempotent, and re-tightens the
// folder's mode. Returns the named paths.
StatePaths prepare_state(std::string_view state);

}  // namespace quorlen::installed
