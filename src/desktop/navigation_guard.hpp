// Keeps the shell's window on the local web UI: after every page load a page of another origin is
// handed to `open_external` (which opens only the gateway's own HTTPS pages in the system browser
// and refuses the rest) and the window goes back to the local UI. So gateway pages open in the
// browser and other pages are shown nowhere.
#pragma once

#include "desktop/window.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace quorlen::desktop {

// Whether `url` is a page of the local UI at `local_url`: scheme, host name and port (the
// scheme's default when none is written) all equal. A URL that cannot be parsed is not local.
bool is_local_page(std::string_view url, std::string_view local_url);

// Attaches the guard to the window's page-loaded event. Failures of `open_external` are ignored.
void install_local_navigation_guard(Window& window, std::string local_url,
                                    std::function<void(const std::string&)> open_external);

}  // namespace quorlen::desktop
