// The hand-off of a staged client update to its installer, which the run action calls when the
// agent ends for an update. Until the update feature supplies staged, verified updates there is
// never one to hand off.
#pragma once

#include <boost/json/object.hpp>

#include <filesystem>

namespace quorlen::installed {

// Schedules the verified pending update of the state directory and returns its plan. Throws
// OperationError "No verified staged update is available" when there is none.
boost::json::object schedule_pending_update(const std::filesystem::path& state);

}  // namespace quorlen::installed
