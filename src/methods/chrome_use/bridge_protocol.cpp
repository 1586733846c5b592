#include "methods/chrome_use/bridge_protocol.hpp"

#include "platform/crypto.hpp"

#include <algorithm>
#include <cctype>

namespace quorlen::methods::chrome_use {

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool valid_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

std::string random_uuid() {
    const std::string hex = crypto::random_uuid_hex();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

bool is_extension_origin(std::string_view origin) {
    constexpr std::string_view scheme = "chrome-extension://";
    if (origin.size() != scheme.size() + 32 || origin.substr(0, scheme.size()) != scheme) return false;
    const auto id = origin.substr(scheme.size());
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::optional<std::string> tab_browser(std::string_view tab_id) {
    if (tab_id.size() < 38 || tab_id[36] != ':') return std::nullopt;
    const auto uuid = tab_id.substr(0, 36);
    const auto number = tab_id.substr(37);
    if (!valid_uuid(uuid) || !std::all_of(number.begin(), number.end(), is_digit)) return std::nullopt;
    return std::string(uuid);
}

boost::json::object error_object(std::string_view code, std::string_view message) {
    boost::json::object inner;
    inner["code"] = code;
    inner["message"] = message;
    boost::json::object outer;
    outer["error"] = std::move(inner);
    return outer;
}

}  // namespace quorlen::methods::chrome_use
