#include "base/json.hpp"

#include "base/errors.hpp"
#include "base/scan.hpp"
#include "base/utf8.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorlen::json {
namespace {

// Strings may hold bytes that are not UTF-8 when code built them from raw bytes (parsed text is
// always valid). Writers never pass such bytes through: they are replaced as base/utf8 says, by
// U+FFFD as an escape in the ASCII forms and as its UTF-8 bytes in the others, so the output
// stays valid JSON.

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
constexpr Format kPlainAscii{true, false, ", ", ": ", false};
constexpr Format kPretty{false, false, ",", ": ", true};

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    char buf[6] = {
        '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(buf, 6);
}

// Writes the character at the start of `rest` (not ASCII) and returns the bytes it used: an escape
// (a surrogate pair beyond the BMP) in the ASCII forms, the bytes as they are in the others, and
// U+FFFD for an ill-formed sequence. Kept out of the scanning loop, which stays small.
[[gnu::noinline]] std::size_t append_sequence(std::string& out, std::string_view rest, bool ascii) {
    const utf8::Sequence seq = utf8::decode(rest);
    if (ascii) {
        if (seq.code_point >= 0x10000) {
            const char32_t v = seq.code_point - 0x10000;
            append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
            append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            append_u_escape(out, static_cast<unsigned>(seq.code_point));
        }
    } else if (seq.valid) {
        out.append(rest.data(), seq.length);
    } else {
        out.append(utf8::replacement);
    }
    return seq.length;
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
        const std::size_t run = scan::json_plain_run(p, limit);
        out.append(p, run);
        p += run;
        if (p == end) break;
        if (p == limit) continue;
        const auto c = static_cast<unsigned char>(*p);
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
        p += append_sequence(out, std::string_view(p, static_cast<std::size_t>(end - p)), ascii);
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
            std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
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

    // The stack of values being built starts in this buffer: a request-sized message needs no
    // allocation for it.
    alignas(bj::value) unsigned char temp[2048];
    bj::value_stack st{{}, temp, sizeof temp};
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
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        return number.clear(), st.push_uint64(u), true;
    }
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
std::string plain_ascii(const bj::value& v) { return write(v, kPlainAscii); }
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
    if (p.handler().overflow)
        throw InvalidArgument("Invalid JSON at offset " + std::to_string(used) + ": number out of range");
    if (ec) throw InvalidArgument("Invalid JSON at offset " + std::to_string(used) + ": " + ec.message());
    return p.handler().st.release();
}

std::string_view strip_bom(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

}  // namespace quorlen::json
