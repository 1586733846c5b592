// Byte scans for the text writers: the JSON writer stops at what a JSON string cannot hold as is,
// the wire framer at quotes and backslashes, the UTF-8 checker at bytes outside ASCII. Bulk text
// (base64 payloads, file contents) is mostly long runs that need nothing, so these scans are the
// writers' hot loops: sixteen bytes at a time with SSE2 (every x86-64 build), eight at a time
// elsewhere. Inline because they run once per string or run. Pure; safe from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorlen::scan {
namespace detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when some byte of `w` is below `n` (n <= 0x80). Exact as a yes/no answer.
constexpr std::uint64_t any_below(std::uint64_t w, unsigned n) { return (w - kOnes * n) & ~w & kHighs; }
constexpr std::uint64_t any_equal(std::uint64_t w, unsigned char c) { return any_below(w ^ (kOnes * c), 1); }

// A class of bytes, seen one byte, one 8-byte word or (with SSE2) one 16-byte block at a time;
// `marks` gives a block whose bytes have their high bit set where the class matches.
struct QuoteOrBackslash {
    static constexpr bool byte(unsigned char c) { return c == '"' || c == '\\'; }
    static constexpr bool word(std::uint64_t w) { return (any_equal(w, '"') | any_equal(w, '\\')) != 0; }
#if defined(__SSE2__)
    static __m128i marks(__m128i v) {
        return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    }
#endif
};

// What a JSON string writer cannot copy: control characters, '"', '\\' and every non-ASCII byte.
struct JsonSpecial {
    static constexpr bool byte(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }
    static constexpr bool word(std::uint64_t w) {
        return ((w & kHighs) | any_below(w, 0x20) | any_equal(w, '"') | any_equal(w, '\\')) != 0;
    }
#if defined(__SSE2__)
    // As signed bytes everything >= 0x80 is negative, so one comparison finds both control
    // characters and non-ASCII bytes.
    static __m128i marks(__m128i v) {
        return _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), QuoteOrBackslash::marks(v));
    }
#endif
};

struct NonAscii {
    static constexpr bool byte(unsigned char c) { return c >= 0x80; }
    static constexpr bool word(std::uint64_t w) { return (w & kHighs) != 0; }
#if defined(__SSE2__)
    static __m128i marks(__m128i v) { return v; }
#endif
};

#if defined(__SSE2__)
static inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
template <class Class>
static inline unsigned mask(const char* p) {
    return static_cast<unsigned>(_mm_movemask_epi8(Class::marks(load(p))));
}
#endif

// Length of the run from `p` that holds no byte of `Class`.
//
// The scans are `static`: a writer calls one of them once per escape, and with internal linkage
// the compiler inlines that single call site (as an external inline function it stays out of line
// and costs the writers several percent on text with escapes every few bytes).
template <class Class>
static inline std::size_t run(const char* const begin, const char* const end) {
    const char* p = begin;
#if defined(__SSE2__)
    // Text has short runs: look at one block before striding over four.
    if (end - p >= 16) {
        if (const unsigned m = mask<Class>(p); m != 0) return static_cast<std::size_t>(std::countr_zero(m));
        p += 16;
    }
    for (; end - p >= 64; p += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(Class::marks(load(p)), Class::marks(load(p + 16))),
                                         _mm_or_si128(Class::marks(load(p + 32)), Class::marks(load(p + 48))));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; end - p >= 16; p += 16) {
        if (const unsigned m = mask<Class>(p); m != 0) {
            return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(std::countr_zero(m));
        }
    }
#endif
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (Class::word(w)) break;
    }
    while (p < end && !Class::byte(static_cast<unsigned char>(*p))) ++p;
    return static_cast<std::size_t>(p - begin);
}

}  // namespace detail

// Bytes from `p` (up to `end`) before the first one a JSON string writer must escape or decode.
static inline std::size_t json_plain_run(const char* p, const char* end) {
    return detail::run<detail::JsonSpecial>(p, end);
}

// Bytes from `p` before the first one outside ASCII.
static inline std::size_t ascii_run(const char* p, const char* end) { return detail::run<detail::NonAscii>(p, end); }

// Bytes from `p` before the first '"' or '\\'.
static inline std::size_t unquoted_run(const char* p, const char* end) {
    return detail::run<detail::QuoteOrBackslash>(p, end);
}

// How many '"' and '\\' bytes [p, end) holds.
static inline std::size_t count_quotes(const char* p, const char* end) {
    std::size_t n = 0;
#if defined(__SSE2__)
    while (end - p >= 16) {
        // Byte counters (each match subtracts -1), summed before any of them can pass 255.
        __m128i counts = _mm_setzero_si128();
        const std::ptrdiff_t blocks = (end - p) / 16 < 255 ? (end - p) / 16 : 255;
        for (const char* const stop = p + blocks * 16; p < stop; p += 16) {
            counts = _mm_sub_epi8(counts, detail::QuoteOrBackslash::marks(detail::load(p)));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; p < end; ++p) n += detail::QuoteOrBackslash::byte(static_cast<unsigned char>(*p));
    return n;
}

// Writes [p, end) to `out` with a backslash before every '"' and '\\'; `out` has room for
// (end - p) + count_quotes(p, end) bytes. Returns the end of what it wrote. Escapes may come every
// few bytes, so each step stores sixteen bytes whole and keeps the ones before the first match:
// the escaped form of sixteen input bytes is never shorter, so the store stays inside `out`.
static inline char* write_quotes_escaped(char* out, const char* p, const char* const end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = detail::load(p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const auto m = static_cast<unsigned>(_mm_movemask_epi8(detail::QuoteOrBackslash::marks(v)));
        if (m == 0) {
            p += 16;
            out += 16;
            continue;
        }
        const int plain = std::countr_zero(m);
        p += plain;
        out += plain;
        *out++ = '\\';
        *out++ = *p++;
    }
#endif
    for (; p < end; ++p) {
        if (detail::QuoteOrBackslash::byte(static_cast<unsigned char>(*p))) *out++ = '\\';
        *out++ = *p;
    }
    return out;
}

}  // namespace quorlen::scan
