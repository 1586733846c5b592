#include "methods/chrome_use/command_rules.hpp"

#include "methods/chrome_use/bridge_protocol.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace quorlen::methods::chrome_use {
namespace bj = boost::json;

namespace {

// 2^53 - 1: every integer up to it is exact in a double, as the extension's numbers are.
constexpr std::string_view kLargestTabNumber = "9007199254740991";

const bj::value* given(const bj::object& cmd, std::string_view key) {
    const auto* v = cmd.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
}

std::optional<std::string_view> text(const bj::object& cmd, std::string_view key) {
    const auto* v = given(cmd, key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_string());
}

bool missing(const bj::object& cmd, std::string_view key) { return given(cmd, key) == nullptr; }

// Missing, the empty string or the empty list.
bool missing_or_empty(const bj::object& cmd, std::string_view key) {
    const auto* v = given(cmd, key);
    if (!v) return true;
    if (const auto* s = v->if_string()) return s->empty();
    if (const auto* a = v->if_array()) return a->empty();
    return false;
}

bool no_point(const bj::object& cmd, std::string_view x, std::string_view y) {
    return missing(cmd, x) || missing(cmd, y) || missing_or_empty(cmd, "screenshotId");
}

template <std::size_t N>
bool among(std::string_view action, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), action) != set.end();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The scheme as a lenient splitter reads it: letters, digits, "+", "-" and "." before the first
// ":", starting with a letter; empty when there is none.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
    const auto scheme = url.substr(0, colon);
    const bool plain = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return plain ? lower(scheme) : std::string();
}

std::optional<std::string> check_url(std::string_view url) {
    if (url == "about:blank") return std::nullopt;
    const std::string scheme = scheme_of(url);
    if (scheme != "file" && scheme != "http" && scheme != "https")
        return "Only HTTP(S), file with Chrome permission, and about:blank are supported";
    auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) return "URL cannot be parsed: " + parsed.error().message();
    if ((scheme == "http" || scheme == "https") && parsed->encoded_host().empty())
        return "HTTP(S) URLs require a hostname";
    if (parsed->has_userinfo()) return "Do not embed credentials in a URL";
    return std::nullopt;
}

}  // namespace

bool valid_tab_id(std::string_view tab_id) {
    if (!tab_browser(tab_id)) return false;
    auto number = tab_id.substr(37);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    return number.size() < kLargestTabNumber.size() ||
           (number.size() == kLargestTabNumber.size() && number <= kLargestTabNumber);
}

std::optional<std::string> check_contract(const bj::object& cmd) {
    const std::string_view action = cmd.at("action").as_string();
    const auto browser = text(cmd, "browserId");
    const auto tab = text(cmd, "tabId");
    const auto page = text(cmd, "pageId");

    if (browser && !valid_uuid(*browser)) return "browserId must be an incarnation UUID from status";
    if (tab && !valid_tab_id(*tab)) return "tabId must be the exact UUID:nativeId returned by tabs";
    if (tab && browser && *browser != tab->substr(0, 36)) return "browserId and tabId must identify the same browser";
    if (page && !valid_uuid(*page)) return "pageId must be the top-level observation UUID";

    constexpr std::array<std::string_view, 4> no_tab{"new", "tabs", "launch", "status"};
    if (!tab && !among(action, no_tab)) return "This action requires tabId";
    constexpr std::array<std::string_view, 11> mutations{"key",    "drag",   "fill",   "type",     "click",   "hover",
                                                         "dialog", "scroll", "select", "evaluate", "navigate"};
    if (!page && among(action, mutations)) return "This action requires a current pageId";

    constexpr std::array<std::string_view, 4> pointed{"drag", "click", "hover", "scroll"};
    if (among(action, pointed) && missing_or_empty(cmd, "ref") && no_point(cmd, "x", "y"))
        return "Use ref or x/y with a current viewport screenshotId";
    constexpr std::array<std::string_view, 3> editing{"fill", "type", "select"};
    if (among(action, editing) && missing_or_empty(cmd, "ref")) return "An editable/select ref is required";
    if ((action == "fill" || action == "type") && missing(cmd, "text"))
        return "text is required; empty fill clears the field";
    if (action == "select" && missing(cmd, "values")) return "values is required";
    if (action == "key" && missing_or_empty(cmd, "key")) return "key is required";
    if (action == "drag" && missing_or_empty(cmd, "toRef") && no_point(cmd, "toX", "toY"))
        return "A drag destination ref or screenshot coordinates are required";
    if (action == "dialog" && missing(cmd, "accept")) return "accept is required";
    if (action == "evaluate" && missing_or_empty(cmd, "expression")) return "expression is required";
    if (action == "navigate" && cmd.at("direction") == "url" && missing_or_empty(cmd, "url")) return "url is required";
    if (const auto url = text(cmd, "url")) return check_url(*url);
    return std::nullopt;
}

}  // namespace quorlen::methods::chrome_use
