#include "agent/heartbeat.hpp"

#include "base/json.hpp"


namespace quorlen::agent {

namespace bj = boost::json;

namespace {

// The first `limit` characters (code points) of UTF-8 text.
std::string cut_characters(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

}  // namespace

bj::object heartbeat_payload(std::string_view boot_id, const HostFacts& host) {
    return bj::object{
        {"type", "heartbeat"},
        {"boot_id", boot_id},
        {"hostname", cut_characters(host.hostname, 256)},
        {"platform", cut_characters(host.platform, 256)},
        {"python", host.runtime_version},
    };
}

std::string heartbeat_payload_text(const bj::object& payload) {
    std::string out = "{";
    for (const auto& member : payload) {
        if (out.size() > 1) out += ", ";
        out += json::compact_ascii(bj::string(member.key()));
        out += ": ";
        out += json::compact_ascii(member.value());  // the payload is flat
    }
    return out + "}";
}

}  // namespace quorlen::agent
