// Facts about the running server that get_server_instructions reports: version, process, load
// time, where the method core's code lives, a digest of that code and its git commit and branch;
// plus the UTC timestamps that the audit events carry.
//
// The code facts are gathered once per process on a thread of their own, started by the first
// reader; readers wait for them. The thread stops early (and its git runs are ended) when the
// process exits first.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::tool_server {

// ISO 8601 in UTC with a six-digit fraction only when it is non-zero, then `zone` ("Z" or "+00:00").
std::string iso_utc(std::chrono::system_clock::time_point at, std::string_view zone);

// Lower-case SHA-256 over the regular files directly in `root` and every regular file under
// `root`/resources, in sorted order of their relative '/'-paths; each contributes its relative
// path (UTF-8), one zero byte and its bytes. Unreadable files are left out.
std::string code_digest(const std::filesystem::path& root);

// The trimmed standard output of `git <args>` run in `dir` without a shell, its error output
// discarded; nothing when git is missing, fails or runs longer than `limit`.
std::optional<std::string> git_output(const std::filesystem::path& dir, std::initializer_list<std::string> args,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));

class RuntimeInfo {
public:
    // Fixes pid and load time now.
    RuntimeInfo();
    // {version, pid, loadedAt, sourceRoot, sourceSha256, gitCommit, gitBranch}; starts gathering
    // the code facts on the first call (once per process) and blocks until they are ready, so
    // call it off the event loop.
    boost::json::object get() const;

private:
    std::string loaded_at_;
    long long pid_;
};

}  // namespace quorlen::tool_server
