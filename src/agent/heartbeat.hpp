// What the agent announces at the start of each gateway session, and the liveness texts.
#pragma once

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace quorlen::agent {

inline constexpr std::string_view heartbeat_text = "fleet-heartbeat-v1";
inline constexpr std::string_view heartbeat_answer_text = "fleet-heartbeat-ok-v1";

// Facts about this computer and program named in the payload.
struct HostFacts {
    std::string hostname;         // network node name
    std::string platform;         // operating-system name: Windows, Linux, Darwin, ...
    std::string runtime_version;  // three dot-separated numbers
};

// Read once per agent; never fails (unknown facts are empty).
HostFacts local_host_facts();

// {"type": "heartbeat", "boot_id", "hostname", "platform", "python"}; the host's texts are made
// valid UTF-8 (base/utf8) and cut to 256 characters.
boost::json::object heartbeat_payload(std::string_view boot_id, const HostFacts& host);

// The payload's wire text: json::plain_ascii (separators ", " and ": ", every non-ASCII character
// escaped).
std::string heartbeat_payload_text(const boost::json::object& payload);

}  // namespace quorlen::agent
