// Chunk framing of the gateway wire.
//
// A message is a JSON object sent as compact ASCII text. A text longer than the chunk size travels
// as ordered chunk frames {"frame":"chunk","mid":...,"seq":...,"total":...,"data":...} whose `data`
// pieces, joined in `seq` order, give the message text.
//
// encode_frames writes the message once and slices that text; each frame is one WebSocket text
// message, to be sent in order. Callable from any thread. Large replies fault in no fresh memory
// each time: the intermediate text lives in a per-thread buffer kept between calls, and the frames
// are views of one buffer that goes back to a small shared pool when the Frames are dropped (both
// kept up to 64 MiB).
//
// FrameDecoder reassembles one session's incoming frames. It is not thread-safe: one decoder per
// WebSocket session, used from that session's coroutine. Failures are thrown as InvalidValue whose
// message is one of the codes below, or the JSON parser's own reason for unparsable text.
#pragma once

#include "net/text_batch.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorlen::agent {

inline constexpr std::size_t default_chunk_size = 262144;
inline constexpr std::size_t max_pending_messages = 16;

inline constexpr std::string_view WIRE_OBJECT_REQUIRED = "WIRE_OBJECT_REQUIRED";
inline constexpr std::string_view INVALID_CHUNK = "INVALID_CHUNK";
inline constexpr std::string_view CHUNK_SEQUENCE = "CHUNK_SEQUENCE";
inline constexpr std::string_view INVALID_CHUNK_PAYLOAD = "INVALID_CHUNK_PAYLOAD";

// The frames of one message, as views of a buffer they own.
class Frames {
public:
    using const_iterator = std::vector<std::string_view>::const_iterator;
    std::size_t size() const noexcept { return views_.size(); }
    std::string_view operator[](std::size_t i) const { return views_[i]; }
    std::string_view back() const { return views_.back(); }
    const_iterator begin() const noexcept { return views_.begin(); }
    const_iterator end() const noexcept { return views_.end(); }
    // The frames for WebSocketConnection::send, the buffer travelling with them.
    net::TextBatch batch() && { return net::TextBatch{std::move(views_), std::move(storage_)}; }

private:
    friend Frames encode_frames(const boost::json::value&, std::size_t);
    std::shared_ptr<const std::string> storage_;
    std::vector<std::string_view> views_;
};

// The frames for `value`: its compact ASCII text alone when it fits in `chunk_size` characters,
// else chunk frames under a fresh random message id. Throws InvalidArgument for a non-finite
// number and for a zero chunk size.
Frames encode_frames(const boost::json::value& value, std::size_t chunk_size = default_chunk_size);

class FrameDecoder {
public:
    FrameDecoder() = default;

    // One received WebSocket message (text, or bytes holding UTF-8 JSON). Returns the assembled
    // message, or nothing when the frame was a chunk that did not complete its message.
    std::optional<boost::json::object> feed(std::string_view frame);

    // Number of messages being assembled (at most max_pending_messages).
    std::size_t pending() const noexcept { return pending_.size(); }

private:
    struct Pending {
        std::uint64_t total = 0;
        std::uint64_t received = 0;
        std::string text;  // the pieces received so far, joined
    };
    std::unordered_map<std::string, Pending> pending_;
    // The emptied text of the last message assembled, kept (up to a cap) for the next one: a
    // large reply's worth of fresh pages costs as much to fault in as its frames cost to parse.
    std::string spare_;
};

}  // namespace quorlen::agent
