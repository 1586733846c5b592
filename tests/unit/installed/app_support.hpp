// Helpers shared by the app tests: an environment from a map, and what a call fails with.
#pragma once

#include "base/errors.hpp"
#include "installed/state_dir.hpp"

#include <functional>
#include <map>
#include <string>

namespace quorlen::installed {

inline EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// "Kind: message", or "succeeded".
inline std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& e) {
        return std::string(e.kind()) + ": " + e.what();
    }
    return "succeeded";
}

}  // namespace quorlen::installed
