// Pieces of media-type lookup that tests reach directly (internal to file delivery).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quorlen {

// Extension (".txt", lower case) to media type.
using MediaTypeTable = std::map<std::string, std::string>;

// Reads the mime.types format: "type ext ext ..." lines, '#' comments.
MediaTypeTable parse_mime_types(std::string_view text);

// The lower-cased last extension with its dot, or empty: ".png" alone and "name." have none.
std::string file_extension(const std::filesystem::path& path);

}  // namespace quorlen
