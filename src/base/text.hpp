// Unicode text helpers shared by the file methods and the skill catalog: the strict UTF-8 check
// that refuses text (base/utf8 decodes and repairs), white-space trimming, line splitting and full
// case folding. All functions are pure and safe
// from any thread; strings are UTF-8 byte strings throughout.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::text {

// Bytes that are not valid in the requested encoding (or text that cannot be encoded). Neither a
// MethodError nor an operating-system error, so the tool server reports it as a plain failure.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws DecodeError naming the offending byte and its offset when `bytes` is not strict UTF-8.
void require_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space (the characters Python-style str.strip and
// regex \s treat as blanks: ASCII blanks, U+001C..U+001F, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). Input must be valid UTF-8.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);  // empty or white space only

// Splits at every line break: LF, CR, CR LF, VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029.
// Breaks are not part of the lines; a final break does not start an empty line; "" gives none.
std::vector<std::string_view> split_lines(std::string_view s);

// Full case folding (Unicode CaseFolding.txt statuses C and F) for: ASCII, Latin-1 Supplement,
// Latin Extended-A, Latin Extended Additional, Greek and Coptic (basic block), Cyrillic and its
// supplement, Armenian, the letterlike signs (Kelvin, Angstrom, Ohm), the Latin and Armenian
// ligatures and fullwidth Latin letters. Special full foldings include U+00DF and U+1E9E -> "ss",
// U+0130 -> "i" + U+0307, U+0149 -> U+02BC "n", U+0390 / U+03B0 with their combining marks, final
// sigma -> sigma. Characters outside these ranges (for example Latin Extended-B, Georgian,
// Cherokee, polytonic Greek, Deseret) are left as they are. Invalid UTF-8 bytes pass unchanged.
std::string casefold(std::string_view s);

}  // namespace quorlen::text
