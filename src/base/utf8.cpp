#include "base/utf8.hpp"

#include "base/scan.hpp"

namespace quorlen::utf8 {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes at the end of `bytes` that start a sequence more input could still complete (0..3).
std::size_t incomplete_tail(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if (is_continuation(c)) continue;
        const Sequence s = decode(bytes.substr(n - back));
        // Ill-formed only for lack of bytes: every byte it saw was right.
        return !s.valid && s.length == back && c >= 0xC2 && c <= 0xF4 ? back : 0;
    }
    return 0;
}

}  // namespace

std::size_t valid_prefix(std::string_view bytes) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* p = begin;
    while (p < end) {
        p += scan::ascii_run(p, end);
        // A run of multi-byte sequences, up to the next ASCII byte.
        while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
            const Sequence s = decode(std::string_view(p, static_cast<std::size_t>(end - p)));
            if (!s.valid) return static_cast<std::size_t>(p - begin);
            p += s.length;
        }
    }
    return bytes.size();
}

void append_repaired(std::string& out, std::string_view bytes) {
    out.reserve(out.size() + bytes.size());
    while (!bytes.empty()) {
        const std::size_t good = valid_prefix(bytes);
        out.append(bytes.data(), good);
        bytes.remove_prefix(good);
        if (bytes.empty()) break;
        out.append(replacement);
        bytes.remove_prefix(decode(bytes).length);
    }
}

std::string repaired(std::string_view bytes) {
    std::string out;
    append_repaired(out, bytes);
    return out;
}

std::string repaired_head(std::string_view bytes, std::size_t characters) {
    std::string out;
    for (std::size_t count = 0; count < characters && !bytes.empty(); ++count) {
        const Sequence s = decode(bytes);
        if (s.valid) {
            out.append(bytes.data(), s.length);
        } else {
            out.append(replacement);
        }
        bytes.remove_prefix(s.length);
    }
    return out;
}

std::size_t append_repaired_partial(std::string& out, std::string_view bytes) {
    const std::size_t used = bytes.size() - incomplete_tail(bytes);
    append_repaired(out, bytes.substr(0, used));
    return used;
}

std::size_t count_characters(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += !is_continuation(static_cast<unsigned char>(c));
    return n;
}

void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

std::u16string to_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence s = decode(bytes);
        bytes.remove_prefix(s.length);
        if (s.code_point >= 0x10000) {
            const char32_t v = s.code_point - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(s.code_point));
        }
    }
    return out;
}

}  // namespace quorlen::utf8
