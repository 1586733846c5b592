#include "methods/composition.hpp"

#include "core/policy.hpp"

namespace quorlen {

std::unique_ptr<MethodRegistry> create_registry(const Config& config, CompositionOptions options) {
    auto policy = options.policy ? options.policy : MethodPolicy::load(config.method_policy_path);
    auto registry = std::make_unique<MethodRegistry>(std::move(policy));
    // Methods are registered here in their fixed order as they arrive.
    return registry;
}

}  // namespace quorlen
