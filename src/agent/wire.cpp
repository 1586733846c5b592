#include "agent/wire.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/scan.hpp"
#include "platform/crypto.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace quorlen::agent {
namespace bj = boost::json;

namespace {

// Compact ASCII text holds no control characters (the writer escapes them), so inside a chunk
// frame only quotes and backslashes need escaping again. Bulk data (base64) has none of either, so
// the scans (base/scan) look at 16 bytes at a time and the copies are long memcpy runs.

// Appends `piece` up to its first quote or backslash; returns how many characters it appended.
std::size_t append_plain(std::string& out, std::string_view piece) {
    constexpr std::size_t block = 4096;
    for (std::size_t done = 0; done < piece.size(); done += block) {
        const std::string_view part = piece.substr(done, block);
        const std::size_t plain = scan::unquoted_run(part.data(), part.data() + part.size());
        out.append(part.data(), plain);
        if (plain != part.size()) return done + plain;
    }
    return piece.size();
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

// The compact text of a large message is only an intermediate: it is sliced into frames and
// dropped. Each thread keeps that buffer between calls, because touching tens of fresh megabytes
// costs more than writing the text; a buffer above the cap is released after use.
constexpr std::size_t kScratchKeep = 64u << 20;

class ScratchText {
public:
    ScratchText() : text_(buffer()) { text_.clear(); }
    ~ScratchText() {
        if (text_.capacity() > kScratchKeep) {
            std::string().swap(text_);
        } else {
            text_.clear();
        }
    }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    std::string& text() { return text_; }

private:
    static std::string& buffer() {
        thread_local std::string kept;
        return kept;
    }
    std::string& text_;
};

// The frames' buffer lives until the send has ended, on another thread's time, so it comes from a
// small shared pool rather than a per-thread slot: a buffer goes back (emptied, up to the cap)
// when the last view of it is dropped, and the next large reply writes into pages already mapped.
constexpr std::size_t kPoolKeep = 2;

class FramePool {
public:
    static std::shared_ptr<std::string> take() {
        FramePool& pool = instance();
        std::string text;
        {
            const std::lock_guard lock(pool.mutex_);
            if (!pool.spare_.empty()) {
                text = std::move(pool.spare_.back());
                pool.spare_.pop_back();
            }
        }
        return std::shared_ptr<std::string>(new std::string(std::move(text)), [](std::string* used) {
            give_back(std::move(*used));
            delete used;
        });
    }

private:
    static FramePool& instance() {
        static FramePool* pool = new FramePool;  // never destroyed: frames may outlive statics
        return *pool;
    }
    static void give_back(std::string&& text) {
        if (text.capacity() > kScratchKeep) return;
        text.clear();
        FramePool& pool = instance();
        const std::lock_guard lock(pool.mutex_);
        if (pool.spare_.size() < kPoolKeep) pool.spare_.push_back(std::move(text));
    }
    std::mutex mutex_;
    std::vector<std::string> spare_;
};

constexpr std::uint64_t kReserveCap = 64u << 20;

[[noreturn]] void fail(std::string_view code) { throw CodedError(std::string(code)); }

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

Frames encode_frames(const bj::value& value, std::size_t chunk_size) {
    if (chunk_size == 0) throw InvalidArgument("chunk size must be positive");
    ScratchText scratch;
    std::string& raw = scratch.text();
    const std::size_t hint = size_hint(value);
    raw.reserve(hint + hint / 16);
    json::append_compact_ascii(raw, value);
    std::shared_ptr<std::string> storage = FramePool::take();
    std::string& out = *storage;
    Frames frames;
    if (raw.size() <= chunk_size) {
        out.assign(raw);
        frames.views_.emplace_back(out);
        frames.storage_ = std::move(storage);
        return frames;
    }
    const std::string mid = crypto::random_uuid_hex();
    const std::size_t count = (raw.size() + chunk_size - 1) / chunk_size;
    const std::string total = std::to_string(count);
    const std::string_view text(raw);
    constexpr std::string_view tail = "\"}";
    const std::string head = R"({"frame":"chunk","mid":")" + mid + R"(","seq":)";
    const std::string middle = R"(,"total":)" + total + R"(,"data":")";
    // The prefixes and tails, plus a little for escapes; escaped text grows the buffer as it must.
    const std::size_t framing = head.size() + middle.size() + total.size() + tail.size();
    out.reserve(raw.size() + raw.size() / 64 + count * framing);
    std::vector<std::size_t> ends;
    ends.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view piece = text.substr(i * chunk_size, chunk_size);
        out += head;
        out += std::to_string(i);
        out += middle;
        // Bulk data has nothing to escape: each block of the piece is checked and then copied
        // while it is still in cache.
        const std::size_t plain = append_plain(out, piece);
        if (plain != piece.size()) {
            // Text with quotes or backslashes: count them, size the rest exactly, escape it.
            const char* first = piece.data() + plain;
            const char* const end = piece.data() + piece.size();
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(end - first) + scan::count_quotes(first, end));
            scan::write_quotes_escaped(out.data() + at, first, end);
        }
        out += tail;
        ends.push_back(out.size());
    }
    // Views only once the buffer has stopped growing.
    frames.views_.reserve(count);
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        frames.views_.emplace_back(out.data() + begin, end - begin);
        begin = end;
    }
    frames.storage_ = std::move(storage);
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
        it = pending_.emplace(std::move(key), Pending{total->magnitude, 0, std::move(spare_)}).first;
        spare_.clear();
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

    // The text goes back to the spare whether or not it parses; a refused message leaves no
    // content behind, and a buffer above the cap is released.
    struct Recycle {
        std::string& spare;
        std::string text;
        ~Recycle() {
            if (text.capacity() <= kReserveCap && text.capacity() > spare.capacity()) {
                text.clear();
                spare = std::move(text);
            }
        }
    } done{spare_, std::move(assembling.text)};
    pending_.erase(it);
    bj::value whole = parse_text(done.text);
    if (!whole.is_object() || is_chunk_frame(whole.get_object())) fail(INVALID_CHUNK_PAYLOAD);
    return std::move(whole.get_object());
}

}  // namespace quorlen::agent
