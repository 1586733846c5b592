// UTF-8: the one decoder and the one replacement policy of the program.
//
// Strict UTF-8 only: overlong forms, surrogates (U+D800..U+DFFF) and values above U+10FFFF are
// ill-formed. Wherever bytes must become valid text, each *maximal subpart* of an ill-formed
// sequence becomes one U+FFFD, as the Unicode standard recommends: the longest start of a
// sequence that could still have been completed, or else a single byte. So a truncated
// "\xE2\x82" is one U+FFFD, the overlong "\xC0\xAF" two, the surrogate "\xED\xA0\x80" three.
//
// All functions are pure and safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlen::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

// One step of decoding: a well-formed sequence and its code point, or the maximal subpart of an
// ill-formed one (1..3 bytes) that one U+FFFD replaces.
struct Sequence {
    char32_t code_point;  // replacement_character when not valid
    std::uint32_t length;
    bool valid;
};

// Decodes the sequence at the start of `bytes`, which must not be empty.
inline Sequence decode(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned lead = p[0];
    if (lead < 0x80) return {lead, 1, true};
    // The allowed range of the second byte excludes overlong forms, surrogates and values above
    // U+10FFFF; every later byte is 80..BF.
    std::uint32_t need;
    unsigned lo = 0x80, hi = 0xBF;
    if (lead < 0xC2) {
        return {replacement_character, 1, false};
    } else if (lead < 0xE0) {
        need = 1;
    } else if (lead < 0xF0) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead < 0xF5) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {replacement_character, 1, false};
    }
    char32_t cp = lead & (0x3Fu >> need);
    for (std::uint32_t k = 1; k <= need; ++k) {
        if (k >= bytes.size() || p[k] < lo || p[k] > hi) return {replacement_character, k, false};
        cp = (cp << 6) | (p[k] & 0x3Fu);
        lo = 0x80, hi = 0xBF;
    }
    return {cp, need + 1, true};
}

// Length of the longest well-formed prefix: bytes.size() when all of it is valid.
std::size_t valid_prefix(std::string_view bytes);
inline bool is_valid(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

// Appends `bytes` with each maximal subpart of an ill-formed sequence replaced by U+FFFD; valid
// input is appended unchanged.
void append_repaired(std::string& out, std::string_view bytes);
std::string repaired(std::string_view bytes);

// The repaired text cut after `characters` code points (each U+FFFD counts as one).
std::string repaired_head(std::string_view bytes, std::size_t characters);

// The streaming form, for bytes that arrive in pieces (process output): like append_repaired,
// except that an incomplete sequence at the end, which the next piece may still complete, is
// neither appended nor replaced. Returns how many bytes of `bytes` it used; the caller keeps the
// rest in front of the next piece, or repairs it with append_repaired when the stream has ended
// (one U+FFFD).
std::size_t append_repaired_partial(std::string& out, std::string_view bytes);

// Code points in valid UTF-8 text (for other bytes: the bytes that are not continuation bytes).
std::size_t count_characters(std::string_view text);

// Appends the scalar value `cp` as UTF-8.
void append_code_point(std::string& out, char32_t cp);

// The text as UTF-16 code units: a surrogate pair for each code point beyond U+FFFF, one U+FFFD
// for each maximal ill-formed subpart.
std::u16string to_utf16(std::string_view bytes);

}  // namespace quorlen::utf8
