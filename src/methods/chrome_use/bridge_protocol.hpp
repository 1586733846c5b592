// The pieces of the browser bridge's wire protocol that both of its ends use: names, identifier
// forms and the error object. Pure functions, safe from any thread.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::methods::chrome_use {

inline constexpr std::string_view kService = "quorlen-mcp-chrome-use";
inline constexpr int kProtocol = 2;
inline constexpr std::uint16_t kDefaultPort = 17373;

// A UUID in the canonical 8-4-4-4-12 hexadecimal form with hyphens, either letter case; version
// and variant bits are not examined.
bool valid_uuid(std::string_view text);

// A new random version-4 UUID in canonical lower-case form.
std::string random_uuid();

// The origin of a Chrome extension: "chrome-extension://" and 32 letters a to p.
bool is_extension_origin(std::string_view origin);

// The browser incarnation UUID of a tab handle "<UUID>:<digits>" (36 characters of hexadecimal
// digits and hyphens that form a valid UUID, a colon, one or more decimal digits); nothing when
// the text is not of that form. The size of the number is the method's concern, not the bridge's.
std::optional<std::string> tab_browser(std::string_view tab_id);

// {"error": {"code": code, "message": message}}
boost::json::object error_object(std::string_view code, std::string_view message);

}  // namespace quorlen::methods::chrome_use
