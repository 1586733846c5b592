#include "agent/heartbeat.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace quorlen::agent {

namespace bj = boost::json;

bj::object heartbeat_payload(std::string_view boot_id, const HostFacts& host) {
    return bj::object{
        {"type", "heartbeat"},
        {"boot_id", boot_id},
        {"hostname", utf8::repaired_head(host.hostname, 256)},
        {"platform", utf8::repaired_head(host.platform, 256)},
        {"python", host.runtime_version},
    };
}

std::string heartbeat_payload_text(const bj::object& payload) { return json::plain_ascii(payload); }

}  // namespace quorlen::agent
