// The update state folder `updates/` of a state directory and its JSON state files (check.json,
// pending.json, result.json).
//
// The folder is created owner-only (0700, set again on every use off Windows) below the state
// directory's real path and refused when it is a symbolic link. State files are written to
// `<name>.tmp` (created exclusively, never through a link, 0600), forced to disk and renamed over
// the file; a file that is missing, not a regular file, a link, unreadable, not JSON or not an
// object reads as absent. A leading UTF-8 byte-order mark (Windows PowerShell writes one) is
// skipped. Blocking file work; callable from any thread.
#pragma once

#include <boost/json/object.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorlen::update {

// `<real state>/updates`, created when missing. Throws InvalidValue "Update directory must not be
// a symbolic link".
std::filesystem::path update_folder(const std::filesystem::path& state);

// An owner-only folder below the update folder (a staged release). Throws InvalidValue with
// `link_message` when it is a symbolic link.
void private_subfolder(const std::filesystem::path& folder, const char* link_message);

// Compact UTF-8 JSON and one line feed, atomically.
void write_state_file(const std::filesystem::path& file, const boost::json::object& value);

// `bytes` into `<file>.tmp` (created exclusively, never through a link), forced to disk, given
// `mode` and renamed over `file`.
void write_private_file(const std::filesystem::path& file, std::string_view bytes,
                        std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);

std::optional<boost::json::object> read_state_file(const std::filesystem::path& file);

// Removes a file (or a link) if present, never following a link.
void remove_if_present(const std::filesystem::path& file);

}  // namespace quorlen::update
