// The installer hand-off helpers: a POSIX shell script (Linux) and a PowerShell script (Windows),
// each rendered from its template with the values of this installation written as single-quoted
// literals of its shell. Pure text functions; callable from any thread.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorlen::update {

// The values both templates receive.
struct HelperValues {
    std::int64_t parent_pid = 0;
    std::filesystem::path installer;       // the staged artifact
    std::filesystem::path root;            // the installation root (parent of app/)
    std::filesystem::path state;           // the state directory
    std::filesystem::path new_executable;  // <root>/app/quorlen-agent[.exe]
    std::filesystem::path rollback;        // <root>/previous-update
    std::filesystem::path result;          // updates/result.json
    std::string version;                   // the plan's version
};

// 'text' for a POSIX shell: each ' inside becomes '"'"'.
std::string sh_quote(std::string_view text);
// 'text' for PowerShell: each ' inside is doubled (and so are the typographic quotes that
// PowerShell also reads as quotes).
std::string ps_quote(std::string_view text);

// The installation root of an executable that lies in a folder named `app`. Throws
// OperationError "Automatic update requires the packaged installation layout" or InvalidValue
// "Installation root must not be a symbolic link".
std::filesystem::path installation_root(const std::filesystem::path& executable);

// The values for a verified plan: the installer is the plan's artifact_path (resolved).
HelperValues helper_values(const boost::json::object& plan, const std::filesystem::path& state,
                           const std::filesystem::path& executable, std::int64_t parent_pid,
                           const std::filesystem::path& result_path, bool windows);

std::string render_linux_helper(const HelperValues& values);
std::string render_windows_helper(const HelperValues& values);

}  // namespace quorlen::update
