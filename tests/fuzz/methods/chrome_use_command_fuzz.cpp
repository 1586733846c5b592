// Arbitrary JSON as a chrome_use command, checked as the registry checks it: the ChromeUse record
// answers with a value or errors, never both, and an accepted command keeps the forms that the
// bridge relies on (a listed action, a browser id that is a UUID, a tab id whose browser part is
// one and whose number is at most 2^53 - 1, a URL of an allowed scheme) and validates again to
// itself.
#include "base/errors.hpp"
#include "base/json.hpp"
#include "methods/chrome_use/bridge_protocol.hpp"
#include "methods/chrome_use/chrome_use.hpp"
#include "methods/chrome_use/command_rules.hpp"

#include <boost/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace bj = boost::json;
using namespace quorlen::methods::chrome_use;

void require(bool condition) {
    if (!condition) std::abort();
}

std::string lower_scheme(std::string_view url) {
    std::string scheme(url.substr(0, url.find(':')));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bj::value input;
    try {
        input = quorlen::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const quorlen::InvalidArgument&) {
        return 0;
    }
    const auto outcome = command_record().validate(input);
    require(outcome.ok() != !outcome.errors.empty());
    if (!outcome.ok()) {
        require(outcome.value.empty());
        return 0;
    }
    const auto& command = outcome.value;
    require(command.at("action").is_string());
    require(!check_contract(command));
    if (const auto* browser = command.if_contains("browserId"); browser && !browser->is_null())
        require(valid_uuid(browser->as_string()));
    if (const auto* tab = command.if_contains("tabId"); tab && !tab->is_null()) {
        require(valid_tab_id(tab->as_string()));
        require(tab_browser(tab->as_string()).has_value());
    }
    if (const auto* url = command.if_contains("url"); url && !url->is_null()) {
        const std::string_view text = url->as_string();
        const std::string scheme = lower_scheme(text);
        require(text == "about:blank" || scheme == "http" || scheme == "https" || scheme == "file");
    }
    const auto again = command_record().validate(command);
    require(again.ok() && again.value == command);
    return 0;
}
