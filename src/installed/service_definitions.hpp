// The per-user autostart service of one installation: its deterministic id and the three service
// definitions (systemd user unit, Task Scheduler task, LaunchAgent property list), each starting
// `<executable> run --state-dir <state>` with its output discarded. Pure functions of their
// arguments; callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorlen::installed {

// "QuorlenAgent-" and the first 16 hex digits of the SHA-256 of the resolved state directory
// (lower-cased with "\" separators on Windows, "win32").
std::string service_id(std::string_view resolved_state, std::string_view platform);

// The path as text when it is absolute for `platform` and holds no control character; else
// InvalidValue "Service paths must be absolute and contain no control characters".
std::string checked_path(std::string_view path, std::string_view platform);

// The systemd user unit (UTF-8 text).
std::string systemd_unit(std::string_view executable, std::string_view state);

// The Task Scheduler document (without its XML declaration); InvalidValue "A Windows user SID is
// required" unless `sid` is one.
std::string windows_task(std::string_view executable, std::string_view state, std::string_view sid);
// The bytes handed to the scheduler: the declaration line, a line feed and the document, in
// UTF-16 (little-endian) with a byte-order mark.
std::string task_file_bytes(std::string_view document);

// The LaunchAgent property list (UTF-8 XML) of the installation.
std::string launch_agent(std::string_view executable, std::string_view state);
std::string launch_agent_label(std::string_view id);

}  // namespace quorlen::installed
