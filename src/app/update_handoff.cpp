#include "app/update_handoff.hpp"

#include "base/errors.hpp"

namespace quorlen::app {

boost::json::object schedule_pending_update(const std::filesystem::path&) {
    throw OperationError("No verified staged update is available");
}

}  // namespace quorlen::app
