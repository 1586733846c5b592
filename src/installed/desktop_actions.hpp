// The seam through which the desktop shell (a library above this one) serves the command line's
// `ui`, `login` and `logout` actions and the `native_window` fact of `doctor`. The executable
// fills it; a handler left empty makes its action fail with "The <action> action is not available
// in this build" (and `doctor` report no native window), so the command line builds and runs
// without the desktop shell.
//
// Each handler runs on the command line's thread, after the state directory was prepared, and
// reports failures by throwing (the command line's failure handler prints them).
#pragma once

#include <boost/json/object.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace quorlen::installed {

struct DesktopActions {
    // `ui`: the desktop web UI in a native window, or in the system browser when `browser`;
    // returns the exit code.
    std::function<int(const std::filesystem::path& state, const std::string& gateway, const std::string& name,
                      bool browser)>
        ui;
    // `login` without a token option: the account sign-in in the system browser; returns the exit code.
    std::function<int(const std::filesystem::path& state, const std::string& gateway, const std::string& name)>
        browser_login;
    // `login --token` / `--token-stdin`: enrolls with an account API token (non-empty); returns
    // {"enrolled": true, "machine_id": ...}. The token is never kept.
    std::function<boost::json::object(const std::filesystem::path& state, const std::string& gateway,
                                      const std::string& name, const std::string& token)>
        enroll_token;
    // `logout`: forgets the desktop account; returns {"logged_out": true}.
    std::function<boost::json::object(const std::filesystem::path& state, const std::string& gateway)> logout;
    // `doctor`: whether the native web-view window toolkit can be loaded.
    std::function<bool()> native_window;
};

}  // namespace quorlen::installed
