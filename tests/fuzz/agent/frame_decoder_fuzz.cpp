// Frames for one decoder, separated by the byte 0x1e. Every failure must be an InvalidValue;
// every assembled message must survive a chunked round trip; pending never passes its bound.
#include "agent/wire.hpp"
#include "base/errors.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    quorlen::agent::FrameDecoder decoder;
    while (true) {
        const auto cut = input.find('\x1e');
        const std::string_view frame = input.substr(0, cut);
        try {
            if (auto message = decoder.feed(frame)) {
                quorlen::agent::FrameDecoder again;
                std::optional<boost::json::object> back;
                for (const auto& f : quorlen::agent::encode_frames(*message, 7)) back = again.feed(f);
                if (!back || *back != *message || again.pending() != 0) std::abort();
            }
        } catch (const quorlen::InvalidValue&) {}
        if (decoder.pending() > quorlen::agent::max_pending_messages) std::abort();
        if (cut == std::string_view::npos) break;
        input.remove_prefix(cut + 1);
    }
    return 0;
}
