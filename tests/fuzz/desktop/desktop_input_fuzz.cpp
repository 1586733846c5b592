// What the desktop shell reads from outside: the sign-in callback's query, a page the UI asks to
// open, and a token answer of the gateway. The query parser never throws; a refused page or answer
// is an InvalidValue; a page let through is on the gateway's origin; a record built from an answer
// has its six members in order.
#include "base/errors.hpp"
#include "base/json.hpp"
#include "desktop/account_file.hpp"
#include "desktop/external_url.hpp"
#include "desktop/query.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kGateway = "https://gw.example:8443";

void page(std::string_view url) {
    try {
        quorlen::desktop::check_external_url(url, kGateway);
    } catch (const quorlen::InvalidValue&) {
        return;
    }
    // The scheme may be written in any case; everything after it exactly as the gateway's.
    std::string head(url.substr(0, std::min(url.size(), kGateway.size())));
    for (std::size_t i = 0; i < head.size() && i < 5; ++i)
        head[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(head[i])));
    const std::string_view rest = url.substr(head.size());
    if (head != kGateway) std::abort();
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') std::abort();
}

void answer(std::string_view text) {
    boost::json::value parsed;
    try {
        parsed = quorlen::json::parse(text);
    } catch (const quorlen::InvalidArgument&) {
        return;
    }
    try {
        const auto record = quorlen::desktop::account_record(std::string(kGateway), "c", parsed, nullptr, 1000);
        const char* order[] = {"gateway", "client_id", "access_token", "refresh_token", "expires_at", "scope"};
        if (record.size() != 6) std::abort();
        std::size_t i = 0;
        for (const auto& member : record) {
            if (member.key() != order[i++]) std::abort();
        }
        if (!record.at("expires_at").is_int64() || !record.at("scope").is_string()) std::abort();
    } catch (const quorlen::InvalidValue&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto values = quorlen::desktop::query_values(text);
    (void)values;
    page(text);
    answer(text);
    return 0;
}
