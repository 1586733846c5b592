// The installed program's side of client updates: the `update` action and the hand-off of a
// staged update to its installer, which the run action calls when the agent ends for an update.
#pragma once

#include <boost/json/object.hpp>

#include <filesystem>
#include <string>

namespace quorlen::installed {

// Schedules the verified pending update of the state directory with the running executable as
// the installed program and this process as the parent to wait for. Throws OperationError
// "Update apply requires the packaged Agent" in a development build and "No verified staged
// update is available" when there is none.
boost::json::object schedule_pending_update(const std::filesystem::path& state);

// The `update` action: `status`, `check`, `download` or `apply`; the object it prints.
boost::json::object update_action(const std::string& mode, const std::filesystem::path& state,
                                  const std::string& gateway);

}  // namespace quorlen::installed
