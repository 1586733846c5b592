#include "base/text.hpp"

#include "base/utf8.hpp"

#include <cstdint>
#include <cstdio>

namespace quorlen::text {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at `i` and its length; kInvalid for an ill-formed sequence (its maximal subpart).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const utf8::Sequence seq = utf8::decode(s.substr(i));
    len = seq.length;
    return seq.valid ? seq.code_point : kInvalid;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the line break starting at `i`, or 0 when there is none.
std::size_t break_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    if (b == '\n' || b == 0x0B || b == 0x0C || (b >= 0x1C && b <= 0x1E)) return 1;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        if (b2 == 0xA8 || b2 == 0xA9) return 3;  // U+2028, U+2029
    }
    return 0;
}

void put(std::string& out, std::initializer_list<char32_t> cps) {
    for (char32_t c : cps) utf8::append_code_point(out, c);
}

bool even(char32_t c) { return (c & 1) == 0; }

// Appends the full case folding of `c`.
void fold(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    char32_t f = c;
    switch (c) {
        case 0x00B5: f = 0x03BC; break;
        case 0x00DF: return put(out, {'s', 's'});
        case 0x0130: return put(out, {'i', 0x0307});
        case 0x0149: return put(out, {0x02BC, 'n'});
        case 0x0178: f = 0x00FF; break;
        case 0x017F: f = 's'; break;
        case 0x0345: f = 0x03B9; break;
        case 0x037F: f = 0x03F3; break;
        case 0x0386: f = 0x03AC; break;
        case 0x038C: f = 0x03CC; break;
        case 0x038E: f = 0x03CD; break;
        case 0x038F: f = 0x03CE; break;
        case 0x0390: return put(out, {0x03B9, 0x0308, 0x0301});
        case 0x03B0: return put(out, {0x03C5, 0x0308, 0x0301});
        case 0x03C2: f = 0x03C3; break;
        case 0x03CF: f = 0x03D7; break;
        case 0x03D0: f = 0x03B2; break;
        case 0x03D1: f = 0x03B8; break;
        case 0x03D5: f = 0x03C6; break;
        case 0x03D6: f = 0x03C0; break;
        case 0x03F0: f = 0x03BA; break;
        case 0x03F1: f = 0x03C1; break;
        case 0x03F4: f = 0x03B8; break;
        case 0x03F5: f = 0x03B5; break;
        case 0x03F7: f = 0x03F8; break;
        case 0x03F9: f = 0x03F2; break;
        case 0x03FA: f = 0x03FB; break;
        case 0x03FD: f = 0x037B; break;
        case 0x03FE: f = 0x037C; break;
        case 0x03FF: f = 0x037D; break;
        case 0x04C0: f = 0x04CF; break;
        case 0x0587: return put(out, {0x0565, 0x0582});
        case 0x1E96: return put(out, {'h', 0x0331});
        case 0x1E97: return put(out, {'t', 0x0308});
        case 0x1E98: return put(out, {'w', 0x030A});
        case 0x1E99: return put(out, {'y', 0x030A});
        case 0x1E9A: return put(out, {'a', 0x02BE});
        case 0x1E9B: f = 0x1E61; break;
        case 0x1E9E: return put(out, {'s', 's'});
        case 0x2126: f = 0x03C9; break;
        case 0x212A: f = 'k'; break;
        case 0x212B: f = 0x00E5; break;
        case 0xFB00: return put(out, {'f', 'f'});
        case 0xFB01: return put(out, {'f', 'i'});
        case 0xFB02: return put(out, {'f', 'l'});
        case 0xFB03: return put(out, {'f', 'f', 'i'});
        case 0xFB04: return put(out, {'f', 'f', 'l'});
        case 0xFB05:
        case 0xFB06: return put(out, {'s', 't'});
        case 0xFB13: return put(out, {0x0574, 0x0576});
        case 0xFB14: return put(out, {0x0574, 0x0565});
        case 0xFB15: return put(out, {0x0574, 0x056B});
        case 0xFB16: return put(out, {0x057E, 0x0576});
        case 0xFB17: return put(out, {0x0574, 0x056D});
        default:
            if ((c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) || (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) ||
                (c >= 0x0410 && c <= 0x042F) || (c >= 0xFF21 && c <= 0xFF3A)) {
                f = c + 32;
            } else if (c >= 0x0388 && c <= 0x038A) {
                f = c + 37;
            } else if (c >= 0x0400 && c <= 0x040F) {
                f = c + 80;
            } else if (c >= 0x0531 && c <= 0x0556) {
                f = c + 48;
            } else if (((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177) ||
                        c == 0x0370 || c == 0x0372 || c == 0x0376 || (c >= 0x03D8 && c <= 0x03EF) ||
                        (c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F) ||
                        (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) &&
                       even(c)) {
                f = c + 1;
            } else if (((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E) || (c >= 0x04C1 && c <= 0x04CE)) &&
                       !even(c)) {
                f = c + 1;
            }
    }
    utf8::append_code_point(out, f);
}

}  // namespace

void require_utf8(std::string_view bytes) {
    const std::size_t at = utf8::valid_prefix(bytes);
    if (at == bytes.size()) return;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(bytes[at]));
    throw DecodeError("invalid UTF-8: byte " + std::string(byte) + " at offset " + std::to_string(at));
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        const char32_t c = decode_at(s, begin, len);
        if (c == kInvalid || !is_space(c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len;
        const char32_t c = decode_at(s, start, len);
        if (c == kInvalid || start + len != end || !is_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = break_length(s, i);
        if (len == 0) {
            ++i;
            continue;
        }
        lines.push_back(s.substr(start, i - start));
        i += len;
        start = i;
    }
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

std::string casefold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len;
        const char32_t c = decode_at(s, i, len);
        if (c == kInvalid) {
            out.append(s, i, len);
        } else {
            fold(c, out);
        }
        i += len;
    }
    return out;
}

}  // namespace quorlen::text
