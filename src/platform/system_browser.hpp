// Opening a web page in the person's system browser: `xdg-open URL` found on the search path on
// Linux, `open URL` on macOS, the shell's default handler on Windows.
//
// The opener runs detached from our descriptors (standard streams on the null device) in a
// session of its own. A missing opener or one that exits with a failure status means no browser
// could be opened. An opener still running after a few seconds (some start the browser in the
// foreground) counts as opened and is left to finish on its own. Blocks the caller for at most
// that long; callable from any thread. The URL is never logged.
#pragma once

#include <string>

namespace quorlen::platform {

// True when the page was handed to a browser.
bool open_in_system_browser(const std::string& url);

}  // namespace quorlen::platform
