#include "desktop/external_url.hpp"

#include "base/errors.hpp"
#include "base/utf8.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace quorlen::desktop {
namespace {

constexpr std::size_t kUrlLimit = 4096;

// After an authority the path is empty or begins with '/'. Boost.URL 1.81 also reads
// "https://host:443.evil.example/" as host:443 with the path ".evil.example/", which no browser
// would open as the gateway's page.
bool starts_path(boost::urls::string_view path) { return path.empty() || path.front() == '/'; }

}  // namespace

void check_external_url(std::string_view url, std::string_view gateway) {
    if (url.empty() || utf8::count_characters(url) > kUrlLimit) throw InvalidValue("INVALID_EXTERNAL_URL");
    const auto page = boost::urls::parse_uri(boost::urls::string_view(url.data(), url.size()));
    const auto origin = boost::urls::parse_uri(boost::urls::string_view(gateway.data(), gateway.size()));
    const bool allowed = page && origin && page->scheme_id() == boost::urls::scheme::https &&
                         origin->scheme_id() == boost::urls::scheme::https && page->has_authority() &&
                         !page->has_userinfo() && page->encoded_host_and_port() == origin->encoded_host_and_port() &&
                         starts_path(page->encoded_path());
    if (!allowed) throw InvalidValue("EXTERNAL_URL_FORBIDDEN");
}

}  // namespace quorlen::desktop
