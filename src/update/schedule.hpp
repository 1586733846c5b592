// The hand-off of a verified staged update to its detached helper, which installs it once this
// process has exited (Windows, Linux), or the package opened for the user (macOS).
//
// Blocking (hashing the artifact again, files, process start); call from the thread that is about
// to end the process.
#pragma once

#include "core/package_version.hpp"
#include "platform/process.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorlen::update {

struct ScheduleOptions {
    std::filesystem::path executable;  // the running packaged executable (required)
    std::int64_t parent_pid = 0;       // 0: this process
    std::string platform_name;         // "win32", "linux", "darwin"; empty: this computer's
    std::string current_version = kPackageVersion;  // a plan must be newer than this
    // Starts a program detached from this process; empty: platform::start_detached.
    std::function<platform::pid_type(const std::vector<std::string>&, const std::filesystem::path&)> start;
};

// {"scheduled": true, "version", "mode": "automatic" | "interactive"}. Throws OperationError "No
// verified staged update is available" when pending_update finds none, or only a plan that is not
// newer than the running version (nothing changes then), and the installation layout's failures
// after result.json has been deleted.
boost::json::object schedule_pending_update(const std::filesystem::path& state, const ScheduleOptions& options);

// True on Linux and Windows.
bool automatic_update_supported(std::string_view platform_name);

}  // namespace quorlen::update
