// The managed testing Chromium that `launch` starts: where the installed testing builds are, the
// browser's command line, and the record `managed-browser.json` through which a later launch (of
// this or another process) finds and reuses a browser that still runs with the managed profile.
// Blocking; any thread.
#pragma once

#include "platform/process.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::methods::chrome_use {

// ms-playwright under LOCALAPPDATA when it is set, else under .cache in the home folder.
std::filesystem::path default_browser_cache();

// The testing Chromium executables under `cache`/ms-playwright (chromium-*/chrome-win64/chrome.exe
// and chromium-*/chrome-linux*/chrome), highest build number (after the last "-") first. Throws
// InvalidValue for a chromium-* folder whose suffix is not a number.
std::vector<std::filesystem::path> find_testing_chromium(const std::filesystem::path& cache);

struct ManagedBrowser {
    platform::pid_type pid = 0;
    bool headless = false;
};

// The browser recorded in `record` when that process still runs with the exact argument
// "--user-data-dir=<profile>"; nothing when it does not (or anything about it cannot be read).
std::optional<ManagedBrowser> running_managed_browser(const std::filesystem::path& record,
                                                      const std::filesystem::path& profile);

}  // namespace quorlen::methods::chrome_use
