// Query strings of requests that reach the desktop shell (the sign-in callback, the local API).
// Pure functions; callable from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorlen::desktop {

// The form-encoded pairs of a raw query string (no leading '?'), decoded with '+' as a space:
// blank values are kept (a key without '=' has the value ""), and for a repeated key the first
// value counts. A string that is not a well-formed query (a NUL byte included) gives no pairs.
std::map<std::string, std::string> query_values(std::string_view query);

// A request target split at its first '?': the path and the raw query (without the '?').
struct Target {
    std::string_view path;
    std::string_view query;
};
Target split_target(std::string_view target);

}  // namespace quorlen::desktop
