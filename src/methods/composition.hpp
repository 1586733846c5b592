// The one place that knows every method: builds the registry with its policy and registers all
// methods, each with its adapter, in the fixed order in which list_methods shows them.
#pragma once

#include "core/config.hpp"
#include "core/registry.hpp"

#include <memory>

namespace quorlen {

class FileDelivery;
class RestartAdapter;

struct CompositionOptions {
    std::shared_ptr<const Authorizer> policy;         // absent: the configured policy file
    std::shared_ptr<FileDelivery> file_delivery;      // absent: local delivery on the configuration
    std::shared_ptr<RestartAdapter> restart_adapter;  // absent: the script-based restart adapter
};

std::unique_ptr<MethodRegistry> create_registry(const Config& config, CompositionOptions options = {});

// The restart adapter of an agent without a restart supervisor: restart_mcp always reports
// AGENT_RESTART_NOT_CONFIGURED.
std::shared_ptr<RestartAdapter> agent_restart_adapter();

}  // namespace quorlen
