// `desktop-account.json`: the desktop account's tokens for one gateway, kept owner-only.
//
// The record is one compact JSON object (non-ASCII as \u escapes) with, in order: gateway,
// client_id, access_token, refresh_token (string or null), expires_at (Unix seconds) and scope.
// It holds bearer credentials: nothing here prints, logs or returns its text. Blocking file I/O;
// callable from any thread (a reader sees the old or the new file, never a mix).
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorlen::desktop {

inline constexpr const char* kAccountFileName = "desktop-account.json";
inline constexpr const char* kScope = "fleet:control";

// The record from a token answer of the gateway: `access_token` (a non-empty string) is required;
// a missing `refresh_token` keeps `previous_refresh`; `expires_in` (3600 when absent) counts from
// `now`; a missing `scope` is fleet:control. Throws InvalidValue without an access token.
boost::json::object account_record(const std::string& gateway, const std::string& client_id,
                                   const boost::json::value& answer, const boost::json::value& previous_refresh,
                                   std::int64_t now);

// The record at `path` when it counts for `gateway`: a regular file (never through a symbolic
// link) that parses as a JSON object whose `gateway` is `gateway` and whose `client_id` is a
// string. Anything else is no account. A file that others may read is made owner-only first.
std::optional<boost::json::object> read_account_file(const std::filesystem::path& path, const std::string& gateway);

// Replaces the file in one atomic rename of an owner-only temporary sibling
// (`desktop-account.json.<12 hex digits>.tmp`, removed whatever happens). Throws InvalidValue
// "Account state must not be a symbolic link" when `path` is one, OsError for file failures.
void write_account_file(const std::filesystem::path& path, const boost::json::object& record);

// Removes whatever is at `path` (a symbolic link itself, never its target). Absent is fine.
void remove_account_file(const std::filesystem::path& path);

}  // namespace quorlen::desktop
