#include "desktop/navigation_guard.hpp"

#include <boost/url/parse.hpp>

#include <optional>

namespace quorlen::desktop {
namespace {

struct Place {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
};

std::optional<Place> place_of(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(url);
    // After the authority the path is empty or begins with '/': Boost.URL 1.81 would otherwise
    // read "http://127.0.0.1:80.evil.example/" as port 80 followed by a path.
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    if (!parsed->encoded_path().empty() && parsed->encoded_path().front() != '/') return std::nullopt;
    Place place;
    for (const char c : parsed->scheme()) place.scheme.push_back(static_cast<char>(std::tolower(c)));
    for (const char c : parsed->encoded_host()) place.host.push_back(static_cast<char>(std::tolower(c)));
    if (parsed->has_port()) {
        if (parsed->port().empty()) return std::nullopt;
        place.port = parsed->port_number();
        if (place.port == 0) return std::nullopt;  // out of range or zero
    } else if (place.scheme == "http") {
        place.port = 80;
    } else if (place.scheme == "https") {
        place.port = 443;
    }
    return place;
}

}  // namespace

bool is_local_page(std::string_view url, std::string_view local_url) {
    const auto page = place_of(url);
    const auto local = place_of(local_url);
    return page && local && page->scheme == local->scheme && page->host == local->host && page->port == local->port;
}

void install_local_navigation_guard(Window& window, std::string local_url,
                                    std::function<void(const std::string&)> open_external) {
    window.on_page_loaded([&window, local_url = std::move(local_url), open_external = std::move(open_external)] {
        const std::optional<std::string> current = window.current_url();
        if (!current || is_local_page(*current, local_url)) return;
        try {
            open_external(*current);
        } catch (...) {
            // Not a gateway page, or no browser: either way the page is not shown here.
        }
        window.load_url(local_url);
    });
}

}  // namespace quorlen::desktop
