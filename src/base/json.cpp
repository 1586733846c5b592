#include "base/json.hpp"

#include "base/errors.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace quorlen::json {
namespace {

// Strings may hold bytes that are not UTF-8 when code built them from raw bytes (parsed text is
// always valid). Writers never pass such bytes through: each invalid byte becomes U+FFFD, as an
// escape in the ASCII forms and as its UTF-8 bytes in the others, so the output stays valid JSON.
constexpr char32_t kReplacement = 0xFFFD;

struct Format {
    bool ascii = true;
    bool sort_keys = false;
    const char* item_sep = ",";
    const char* key_sep = ":";
    bool indent = false;
};

constexpr Format kCompactAscii{true, false, ",", ":", false};
constexpr Format kCanonical{true, true, ",", ":", false};
constexpr Format kCompactUtf8{false, false, ",", ":", false};
constexpr Format kPlain{false, false, ", ", ": ", false};
constexpr Format kPretty{false, false, ",", ": ", true};

constexpr char kHex[] = "0123456789abcdef";

// Eight bytes at a time: true when any byte is a control character, '"', '\\' or >= 0x80.
inline bool word_needs_attention(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return ((w & highs) | below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

inline bool byte_needs_attention(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

#if defined(__SSE2__) || defined(_M_X64)
// Sixteen bytes at a time: 0xFF where a byte needs attention. As signed bytes, everything >= 0x80
// is negative, so one comparison finds both control characters and non-ASCII bytes.
inline __m128i attention_bytes(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_or_si128(low, _mm_or_si128(quote, backslash));
}
#endif

// Length of the run of bytes from `p` that are copied unchanged. Large strings (base64 images,
// file contents) are mostly such runs, so this scan is the writers' hot loop.
std::size_t plain_run(const char* p, const char* end) {
    const char* start = p;
#if defined(__SSE2__) || defined(_M_X64)
    // Text has short runs: look at one block before striding over four.
    if (end - p >= 16) {
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(attention_bytes(p))); mask != 0) {
            return static_cast<std::size_t>(std::countr_zero(mask));
        }
        p += 16;
    }
    for (; end - p >= 64; p += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(attention_bytes(p), attention_bytes(p + 16)),
                                         _mm_or_si128(attention_bytes(p + 32), attention_bytes(p + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; end - p >= 16; p += 16) {
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(attention_bytes(p))); mask != 0) {
            return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (word_needs_attention(w)) break;
        p += 8;
    }
    while (p < end && !byte_needs_attention(static_cast<unsigned char>(*p))) ++p;
    return static_cast<std::size_t>(p - start);
}

// Decodes one UTF-8 sequence at `p`; returns its code point and sets `len`, or returns
// kReplacement with len 1 for an invalid byte (overlong forms, surrogates, > U+10FFFF included).
char32_t decode_utf8(const unsigned char* p, const unsigned char* end, std::size_t& len) {
    len = 1;
    unsigned char c = p[0];
    std::size_t need;
    char32_t cp;
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    if (static_cast<std::size_t>(end - p) <= need) return kReplacement;
    for (std::size_t i = 1; i <= need; ++i) {
        if ((p[i] & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    len = need + 1;
    return cp;
}

void append_u_escape(std::string& out, unsigned unit) {
    char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                   kHex[unit & 0xF]};
    out.append(buf, 6);
}

constexpr std::ptrdiff_t kScanBlock = 16 * 1024;

void append_string(std::string& out, std::string_view s, bool ascii) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        // Scanning a block and copying it while it is still in cache reads a long string once.
        const char* const limit = end - p > kScanBlock ? p + kScanBlock : end;
        std::size_t run = plain_run(p, limit);
        out.append(p, run);
        p += run;
        if (p == end) break;
        if (p == limit) continue;
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                case '\b': out.append("\\b"); break;
                case '\f': out.append("\\f"); break;
                default: append_u_escape(out, c); break;
            }
            ++p;
            continue;
        }
        std::size_t len;
        char32_t cp = decode_utf8(reinterpret_cast<const unsigned char*>(p),
                                  reinterpret_cast<const unsigned char*>(end), len);
        bool replaced = cp == kReplacement && len == 1;
        if (ascii) {
            if (cp >= 0x10000) {
                char32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
                append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
            } else {
                append_u_escape(out, static_cast<unsigned>(cp));
            }
        } else if (replaced) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(p, len);
        }
        p += len;
    }
    out.push_back('"');
}

// Shortest text that reads back to the same double, laid out like the common scripting-language
// repr: positional for exponents -4..15, otherwise d.ddde+XX; always a fraction or an exponent.
void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) throw InvalidArgument("Out of range float values are not JSON compliant");
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    auto e_pos = text.find('e');
    std::string_view mantissa = text.substr(0, e_pos);
    int exponent = 0;
    std::from_chars(text.data() + e_pos + 1 + (text[e_pos + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    std::string digits;
    digits.reserve(mantissa.size());
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);

    if (negative) out.push_back('-');
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits);
        } else {
            auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out.append(digits);
                out.append(int_len - digits.size(), '0');
                out.append(".0");
            } else {
                out.append(digits, 0, int_len);
                out.push_back('.');
                out.append(digits, int_len);
            }
        }
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    out.append(std::to_string(magnitude));
}

template <class T>
void append_integer(std::string& out, T n) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

class Writer {
public:
    Writer(std::string& out, const Format& format) : out_(out), f_(format) {}

    void value(const bj::value& v, int depth) {
        switch (v.kind()) {
            case bj::kind::null: out_.append("null"); break;
            case bj::kind::bool_: out_.append(v.get_bool() ? "true" : "false"); break;
            case bj::kind::int64: append_integer(out_, v.get_int64()); break;
            case bj::kind::uint64: append_integer(out_, v.get_uint64()); break;
            case bj::kind::double_: append_double(out_, v.get_double()); break;
            case bj::kind::string: append_string(out_, v.get_string(), f_.ascii); break;
            case bj::kind::array: array(v.get_array(), depth); break;
            case bj::kind::object: object(v.get_object(), depth); break;
        }
    }

private:
    void newline(int depth) {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    void separator(bool first, int depth) {
        if (!first) out_.append(f_.item_sep);
        if (f_.indent) newline(depth);
    }

    void array(const bj::array& a, int depth) {
        out_.push_back('[');
        bool first = true;
        for (const auto& item : a) {
            separator(first, depth + 1);
            first = false;
            value(item, depth + 1);
        }
        if (f_.indent && !a.empty()) newline(depth);
        out_.push_back(']');
    }

    void member(const bj::key_value_pair& kv, bool first, int depth) {
        separator(first, depth + 1);
        append_string(out_, kv.key(), f_.ascii);
        out_.append(f_.key_sep);
        value(kv.value(), depth + 1);
    }

    void object(const bj::object& o, int depth) {
        out_.push_back('{');
        if (f_.sort_keys && o.size() > 1) {
            std::vector<const bj::key_value_pair*> members;
            members.reserve(o.size());
            for (const auto& kv : o) members.push_back(&kv);
            // char_traits<char> compares as unsigned bytes, and UTF-8 byte order is code point order.
            std::sort(members.begin(), members.end(),
                      [](const auto* a, const auto* b) { return a->key() < b->key(); });
            bool first = true;
            for (const auto* kv : members) {
                member(*kv, first, depth);
                first = false;
            }
        } else {
            bool first = true;
            for (const auto& kv : o) {
                member(kv, first, depth);
                first = false;
            }
        }
        if (f_.indent && !o.empty()) newline(depth);
        out_.push_back('}');
    }

    std::string& out_;
    const Format& f_;
};

std::string write(const bj::value& v, const Format& format) {
    std::string out;
    Writer(out, format).value(v, 0);
    return out;
}

// Builds the value like boost::json::parser does, except for doubles: the parser's own conversion
// may be one unit in the last place off, so each double is read again from its text with the
// correctly rounded std::from_chars, and a number that overflows a double is refused.
struct PreciseHandler {
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();

    bj::value_stack st;
    std::string number;
    bool overflow = false;

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) { return true; }
    bool on_object_end(std::size_t n, bj::error_code&) { return st.push_object(n), true; }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_array_end(std::size_t n, bj::error_code&) { return st.push_array(n), true; }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) { return st.push_chars(s), true; }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) { return st.push_key(s), true; }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) { return st.push_chars(s), true; }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) { return st.push_string(s), true; }
    bool on_number_part(bj::string_view s, bj::error_code&) { return number.append(s.data(), s.size()), true; }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) { return number.clear(), st.push_int64(i), true; }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) { return number.clear(), st.push_uint64(u), true; }
    bool on_double(double approximate, bj::string_view s, bj::error_code& ec) {
        number.append(s.data(), s.size());
        double d = 0;
        auto res = std::from_chars(number.data(), number.data() + number.size(), d);
        if (res.ec == std::errc::result_out_of_range) {
            // Too small rounds to zero as everywhere else; too large has no double.
            if (!std::isfinite(approximate)) {
                overflow = true;
                ec = bj::error::exception;
                return false;
            }
            d = number.front() == '-' ? -0.0 : 0.0;
        }
        number.clear();
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, bj::error_code&) { return st.push_bool(b), true; }
    bool on_null(bj::error_code&) { return st.push_null(), true; }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

}  // namespace

std::string compact_ascii(const bj::value& v) { return write(v, kCompactAscii); }
std::string canonical(const bj::value& v) { return write(v, kCanonical); }
std::string compact_utf8(const bj::value& v) { return write(v, kCompactUtf8); }
std::string plain(const bj::value& v) { return write(v, kPlain); }
std::string pretty(const bj::value& v) { return write(v, kPretty); }

void append_compact_ascii(std::string& out, const bj::value& v) { Writer(out, kCompactAscii).value(v, 0); }

bj::value parse(std::string_view text) {
    bj::parse_options options;
    // Deep enough for any real message, shallow enough that the recursive writers stay safe.
    options.max_depth = 512;
    bj::basic_parser<PreciseHandler> p(options);
    p.handler().st.reset();
    boost::system::error_code ec;
    std::size_t used = p.write_some(false, text.data(), text.size(), ec);
    if (!ec && used != text.size()) ec = bj::error::extra_data;
    if (p.handler().overflow) throw InvalidArgument("Invalid JSON at offset " + std::to_string(used) + ": number out of range");
    if (ec) throw InvalidArgument("Invalid JSON at offset " + std::to_string(used) + ": " + ec.message());
    return p.handler().st.release();
}

std::string_view strip_bom(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

}  // namespace quorlen::json
