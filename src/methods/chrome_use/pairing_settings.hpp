// The pairing settings file `bridge.json` ({"port", "token"}) that every process of the user on
// one chrome-use folder shares, and the owner-only atomic JSON write used for it and its siblings.
//
// Creation is exclusive, so of two processes that find no file exactly one writes it and both
// then read the same settings; a reader that meets a half-written file reads again (10 reads, 50
// ms apart) before it reports the parser's failure. Settings that fail their check are never
// rewritten here. Blocking; any thread.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorlen::methods::chrome_use {

struct PairingSettings {
    std::uint16_t port = 0;  // 0: the next bridge start takes a free port
    std::string token;       // at least 32 characters
};

// 64 URL-safe base64 characters from 48 secure random bytes.
std::string new_pairing_token();

// Creates the file with `port` and a new token when it does not exist, then reads and checks it.
// Throws InvalidValue "Invalid local bridge configuration" for settings that fail the check (a
// symbolic link included), InvalidValue with the parser's message for a file that never parses.
PairingSettings load_pairing_settings(const std::filesystem::path& file, std::uint16_t port,
                                      std::chrono::milliseconds reread_pause = std::chrono::milliseconds(50));

// Writes `value` (indented by two spaces) to a new owner-only sibling "<name>.<16 hex>.tmp",
// created exclusively, and renames it over `path` in one step.
void save_json_atomic(const std::filesystem::path& path, const boost::json::value& value);

// The same for text; with `staging`, the new file is written there (a folder on the same file
// system) instead of beside `path`.
void save_text_atomic(const std::filesystem::path& path, const std::string& text,
                      const std::filesystem::path& staging = {});

}  // namespace quorlen::methods::chrome_use
