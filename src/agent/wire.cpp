#include "agent/wire.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "platform/crypto.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorlen::agent {
namespace bj = boost::json;

namespace {

// Appends `piece` as the inside of a JSON string. Compact ASCII text holds no control characters
// (the writer escapes them), so only quotes and backslashes need escaping again; memchr finds
// them far faster than a byte loop on bulk data such as base64.
void append_escaped(std::string& out, std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    auto next = [&](char c, const char* from) {
        const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return hit != nullptr ? static_cast<const char*>(hit) : end;
    };
    const char* quote = next('"', p);
    const char* backslash = next('\\', p);
    while (p < end) {
        const char* stop = std::min(quote, backslash);
        out.append(p, stop);
        if (stop == end) break;
        out += '\\';
        out += *stop;
        p = stop + 1;
        if (stop == quote) quote = next('"', p);
        if (stop == backslash) backslash = next('\\', p);
    }
}

// A size hint for the compact text: every string and key once plus a few bytes per value, so the
// writer rarely has to grow (and copy) a buffer of tens of megabytes.
std::size_t size_hint(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::string: return v.get_string().size() + 2;
        case bj::kind::array: {
            std::size_t n = 2;
            for (const auto& item : v.get_array()) n += size_hint(item) + 1;
            return n;
        }
        case bj::kind::object: {
            std::size_t n = 2;
            for (const auto& kv : v.get_object()) n += kv.key().size() + 4 + size_hint(kv.value());
            return n;
        }
        default: return 24;
    }
}

constexpr std::uint64_t kReserveCap = 64u << 20;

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
    std::string raw;
    raw.reserve(size_hint(value) + size_hint(value) / 16);
    json::append_compact_ascii(raw, value);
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
        // Escapes are rare in bulk data; a string that needs more grows once or twice.
        frame.reserve(64 + mid.size() + seq.size() + total.size() + piece.size() + piece.size() / 16);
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
        // Chunks of one message are of one size, so the first tells the whole size; the cap keeps
        // a claimed huge total from reserving memory that no data backs.
        const std::uint64_t expected = data->get_string().size() * std::min<std::uint64_t>(total->magnitude, 1u << 20);
        it->second.text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, kReserveCap)));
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
