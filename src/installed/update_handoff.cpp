#include "installed/update_handoff.hpp"

#include "base/errors.hpp"
#include "installed/bundle.hpp"
#include "platform/self_process.hpp"
#include "update/check.hpp"
#include "update/schedule.hpp"
#include "update/staging.hpp"

namespace quorlen::installed {

boost::json::object schedule_pending_update(const std::filesystem::path& state) {
    // A development build has no installation for a helper to replace.
    if (!running_packaged()) throw OperationError("Update apply requires the packaged Agent");
    update::ScheduleOptions options;
    options.executable = platform::self_executable();
    return update::schedule_pending_update(state, options);
}

boost::json::object update_action(const std::string& mode, const std::filesystem::path& state,
                                  const std::string& gateway) {
    if (mode == "status") return update::cached_update_status(state);
    if (mode == "download") return update::stage_update(state, gateway);
    if (mode == "apply") {
        if (update::cached_update_status(state).at("pending").is_null()) update::stage_update(state, gateway);
        return schedule_pending_update(state);
    }
    return update::check_and_record(state, gateway);
}

}  // namespace quorlen::installed
