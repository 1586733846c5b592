// The text of identity.json. Refusals must be InvalidValue; an accepted record must be a
// normalised origin that writes and reads back to itself.
#include "agent/identity.hpp"
#include "base/errors.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto identity = quorlen::agent::AgentConfig::parse_file_text(text);
        if (identity.gateway().empty() || identity.gateway().back() == '/') std::abort();
        if (!identity.websocket_url().starts_with("wss://")) std::abort();
        if (quorlen::agent::AgentConfig::parse_file_text(identity.to_file_text()) != identity) std::abort();
    } catch (const quorlen::InvalidValue&) {}
    return 0;
}
