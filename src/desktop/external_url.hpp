// Which pages the desktop UI may hand to the system browser: https pages of the gateway's own
// origin only. Pure; callable from any thread.
#pragma once

#include <string_view>

namespace quorlen::desktop {

// Throws InvalidValue "INVALID_EXTERNAL_URL" for an empty URL or one longer than 4096
// characters, and "EXTERNAL_URL_FORBIDDEN" unless its scheme is https like the gateway's, its
// host and port are the gateway's as written, and it carries no user name or password.
void check_external_url(std::string_view url, std::string_view gateway);

}  // namespace quorlen::desktop
