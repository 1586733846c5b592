#include "app/json_output.hpp"

#include "base/json.hpp"

#include <cstdio>

namespace quorlen::app {
namespace {

void append_escape(std::string& out, unsigned unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
    out += buffer;
}

}  // namespace

std::string plain_utf8(const boost::json::value& value) { return json::plain(value); }

std::string plain_ascii(const boost::json::value& value) {
    // The plain writer emits valid UTF-8, and non-ASCII bytes only inside strings, so each
    // multi-byte sequence can be replaced by its escape wherever it stands.
    const std::string text = json::plain(value);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        unsigned cp = lead & (length == 4 ? 0x07u : length == 3 ? 0x0Fu : 0x1Fu);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        i += length;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_escape(out, 0xD800 + (cp >> 10));
            append_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_escape(out, cp);
        }
    }
    return out;
}

}  // namespace quorlen::app
