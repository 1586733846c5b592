// The unpacked extension that Chrome loads: the public files of the packaged extension folder
// mirrored into the state folder, plus the generated pairing file `config.js` (owner-only) that
// tells the extension where the bridge is and which token to send. Blocking; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace quorlen::methods::chrome_use {

// "export const CONFIG = {"endpoint": ..., "token": ..., "protocol": 2};\n" (non-ASCII escaped).
std::string pairing_file_text(const std::string& endpoint, const std::string& token);

// Makes `destination` hold exactly the public files of `source` (the regular files directly in it
// ending in .js, .json, .html, .css or .txt) plus `config.js`: stale files are deleted, a file is
// copied only when its copy is missing or differs, and config.js is written only when it differs.
// Throws OsError; a missing source is an OsError naming it.
void mirror_extension(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const std::string& config_js);

}  // namespace quorlen::methods::chrome_use
