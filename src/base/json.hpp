// Every JSON text form the program writes, each one named function over boost::json::value.
//
// - compact_ascii: no blanks, every non-ASCII character as a lower-case \uXXXX escape (surrogate
//   pairs beyond the BMP). The wire form and the input of digests before sorting.
// - canonical: compact_ascii with object keys sorted by code point at every level.
// - compact_utf8: no blanks, non-ASCII written as is (audit records).
// - plain: one line with ", " and ": " separators, non-ASCII as is (tool server texts, command
//   line output).
// - plain_ascii: plain with every non-ASCII character escaped as in compact_ascii (the heartbeat
//   payload, stored snapshot metadata, the identity file).
// - pretty: two-space indentation, ": " after keys, non-ASCII as is (text_result).
//
// Integers and doubles stay distinct: a double always keeps a fraction or exponent (1.0, 1e+300),
// printed as the shortest text that reads back equal (positional for exponents -4..15, else
// d.ddde+XX). Non-finite doubles are refused with InvalidArgument when writing; `parse` refuses
// NaN/Infinity literals and numbers that overflow. Strings built in code may hold bytes that are
// not UTF-8: writers replace them as base/utf8 does, one U+FFFD per maximal ill-formed subpart
// (an escape in the ASCII forms).
#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace quorlen::json {

namespace bj = boost::json;

std::string compact_ascii(const bj::value& v);
std::string canonical(const bj::value& v);
std::string compact_utf8(const bj::value& v);
std::string plain(const bj::value& v);
std::string plain_ascii(const bj::value& v);
std::string pretty(const bj::value& v);

// Appends the compact ASCII form to `out` (for writers that build one large buffer).
void append_compact_ascii(std::string& out, const bj::value& v);

// Strict RFC 8259 parse of UTF-8 text; throws InvalidArgument with the parser's reason on failure.
// Numbers too large for a double are refused (never turned into infinity).
bj::value parse(std::string_view text);

// Drops a leading UTF-8 byte-order mark.
std::string_view strip_bom(std::string_view text);

}  // namespace quorlen::json
