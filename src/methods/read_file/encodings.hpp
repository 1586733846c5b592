// Turns the bytes of a file into the text that read_file returns, for one encoding name.
//
// Four names produce a byte notation rather than decoded text (compared case-insensitively):
// `base64` (standard, padded), `base64url` (URL-safe, no padding), `hex` (lower case) and
// `binary` (each byte as the character with the same code, like ISO-8859-1).
//
// Every other name is looked up in a fixed registry of text encodings. Names are matched the way
// users spell them: case-insensitively, with runs of blanks, hyphens and other punctuation treated
// alike ("UTF-8", "utf_8", "utf8" and "U8" are one encoding). The registry holds UTF-8 (also
// `utf-8-sig`, which drops a leading byte-order mark; plain `utf8` keeps it), ASCII, Latin-1,
// UTF-16 and UTF-32 (plain names consume a leading byte-order mark and otherwise read little-endian;
// the `-le`/`-be` names keep a byte-order mark as U+FEFF), UTF-7, the Windows code pages
// 1250-1258, ISO-8859-2..16, the DOS code pages 437/850/852/855/866/874, KOI8-R/U, Mac Roman and
// Mac Cyrillic, and the common East Asian encodings (Shift JIS, CP932, EUC-JP, ISO-2022-JP, GB2312,
// GBK, GB18030, Big5, Big5-HKSCS, CP950, EUC-KR, CP949, ISO-2022-KR).
//
// Decoding is strict: a byte sequence that is invalid or incomplete in the encoding throws
// text::DecodeError; nothing is skipped or replaced.
#pragma once

#include <boost/json/string.hpp>

#include <string>
#include <string_view>

namespace quorlen::methods::read_file {

// The text comes as the JSON string the method answers with, so a large file's text is written
// (or, for UTF-8 and ASCII, copied) once. Throws MethodError INVALID_ENCODING "Unknown file
// encoding: {encoding}" for an unknown name.
boost::json::string decode_file_bytes(std::string_view bytes, const std::string& encoding);

}  // namespace quorlen::methods::read_file
