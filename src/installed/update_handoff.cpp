#include "installed/update_handoff.hpp"

#include "base/errors.hpp"

namespace quorlen::installed {

boost::json::object schedule_pending_update(const std::filesystem::path&) {
    throw OperationError("No verified staged update is available");
}

}  // namespace quorlen::installed
