#include "agent/wire.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "platform/crypto.hpp"

#include <array>
#include <cstdint>

namespace quorlen::agent {
namespace bj = boost::json;

namespace {

// Characters that must be escaped again when a piece of message text becomes a JSON string.
constexpr std::array<bool, 256> needs_escape_table() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}
constexpr auto needs_escape = needs_escape_table();

void append_escaped(std::string& out, std::string_view piece) {
    static constexpr char hex[] = "0123456789abcdef";
    const char* p = piece.data();
    const char* end = p + piece.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !needs_escape[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, p);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            // Compact JSON never holds a raw control character; escape one anyway rather than
            // write an invalid frame.
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
}

std::size_t escaped_size(std::string_view piece) {
    std::size_t extra = 0;
    for (char c : piece) {
        const auto u = static_cast<unsigned char>(c);
        if (needs_escape[u]) extra += (u == '"' || u == '\\') ? 1 : 5;
    }
    return piece.size() + extra;
}

[[noreturn]] void fail(std::string_view code) { throw InvalidValue(std::string(code)); }

// The decoder's failures are all invalid values, the parser's reason included.
bj::value parse_text(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const InvalidArgument& e) {
        throw InvalidValue(e.what());
    }
}

// A JSON integer (never a boolean, never a number written with a fraction or exponent).
struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

std::optional<Integer> integer(const bj::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) {
        const auto i = v->get_int64();
        if (i < 0) return Integer{true, 0};
        return Integer{false, static_cast<std::uint64_t>(i)};
    }
    if (v->is_uint64()) return Integer{false, v->get_uint64()};
    return std::nullopt;
}

bool is_chunk_frame(const bj::object& o) {
    const auto* frame = o.if_contains("frame");
    return frame != nullptr && frame->is_string() && frame->get_string() == "chunk";
}

}  // namespace

std::vector<std::string> encode_frames(const bj::value& value, std::size_t chunk_size) {
    if (chunk_size == 0) throw InvalidArgument("chunk size must be positive");
    std::string raw = json::compact_ascii(value);
    std::vector<std::string> frames;
    if (raw.size() <= chunk_size) {
        frames.push_back(std::move(raw));
        return frames;
    }
    const std::string mid = crypto::random_uuid_hex();
    const std::size_t count = (raw.size() + chunk_size - 1) / chunk_size;
    const std::string total = std::to_string(count);
    const std::string_view text(raw);
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view piece = text.substr(i * chunk_size, chunk_size);
        const std::string seq = std::to_string(i);
        std::string frame;
        frame.reserve(64 + mid.size() + seq.size() + total.size() + escaped_size(piece));
        frame += R"({"frame":"chunk","mid":")";
        frame += mid;
        frame += R"(","seq":)";
        frame += seq;
        frame += R"(,"total":)";
        frame += total;
        frame += R"(,"data":")";
        append_escaped(frame, piece);
        frame += "\"}";
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::optional<bj::object> FrameDecoder::feed(std::string_view frame) {
    bj::value parsed = parse_text(frame);
    if (!parsed.is_object()) fail(WIRE_OBJECT_REQUIRED);
    bj::object& message = parsed.get_object();
    if (!is_chunk_frame(message)) return std::move(message);

    const auto* mid = message.if_contains("mid");
    const auto seq = integer(message.if_contains("seq"));
    const auto total = integer(message.if_contains("total"));
    auto* data = message.if_contains("data");
    if (mid == nullptr || !mid->is_string() || !seq || !total || data == nullptr || !data->is_string() ||
        total->negative || total->magnitude < 1 || seq->negative || seq->magnitude >= total->magnitude) {
        fail(INVALID_CHUNK);
    }

    std::string key(mid->get_string());
    auto it = pending_.find(key);
    if (it == pending_.end()) {
        if (seq->magnitude != 0 || pending_.size() >= max_pending_messages) fail(CHUNK_SEQUENCE);
        it = pending_.emplace(std::move(key), Pending{total->magnitude, 0, {}}).first;
    }
    Pending& assembling = it->second;
    if (assembling.total != total->magnitude || assembling.received != seq->magnitude) {
        pending_.erase(it);
        fail(CHUNK_SEQUENCE);
    }
    const bj::string& piece = data->get_string();
    assembling.text.append(piece.data(), piece.size());
    ++assembling.received;
    if (assembling.received < assembling.total) return std::nullopt;

    // Release the buffer before parsing, so a refused message leaves nothing behind.
    const std::string text = std::move(assembling.text);
    pending_.erase(it);
    bj::value whole = parse_text(text);
    if (!whole.is_object() || is_chunk_frame(whole.get_object())) fail(INVALID_CHUNK_PAYLOAD);
    return std::move(whole.get_object());
}

}  // namespace quorlen::agent
