#include "installed/json_output.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"

#include <cstdio>

namespace quorlen::installed {

std::string plain_utf8(const boost::json::value& value) { return json::plain(value); }

std::string plain_ascii(const boost::json::value& value) {
    // The plain writer emits valid UTF-8, and non-ASCII characters only inside strings, so each
    // one can be replaced by its escape wherever it stands.
    std::string out;
    for (const char16_t unit : utf8::to_utf16(json::plain(value))) {
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
        out += buffer;
    }
    return out;
}

}  // namespace quorlen::installed
