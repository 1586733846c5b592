// The facts of the heartbeat payload, from the device-information seam.
#include "agent/device_info.hpp"
#include "agent/heartbeat.hpp"

namespace quorlen::agent {

HostFacts local_host_facts() {
    HostFacts facts;
    facts.runtime_version = runtime_version();
    try {
        OsNames names = system_device().os_names();
        facts.hostname = std::move(names.node);
        facts.platform = std::move(names.system);
    } catch (const std::exception&) {
        // The payload still goes out; the gateway then sees empty names.
    }
    return facts;
}

}  // namespace quorlen::agent
