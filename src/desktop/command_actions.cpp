#include "desktop/command_actions.hpp"

#include "desktop/desktop_account.hpp"
#include "desktop/desktop_controller.hpp"
#include "desktop/shell.hpp"
#include "desktop/window.hpp"

#include <boost/json/object.hpp>

namespace quorlen::desktop {
namespace fs = std::filesystem;
namespace bj = boost::json;

installed::DesktopActions command_actions() {
    installed::DesktopActions actions;
    actions.enroll_token = [](const fs::path& state, const std::string& gateway, const std::string& name,
                              const std::string& token) {
        DesktopController controller(state, gateway, name);
        return controller.enroll_token(token);
    };
    actions.logout = [](const fs::path& state, const std::string& gateway) {
        DesktopAccount account(state, gateway);
        return account.logout();
    };
    actions.ui = [](const fs::path& state, const std::string& gateway, const std::string& name, bool browser) {
        return launch_ui(state, gateway, browser, name);
    };
    actions.browser_login = [](const fs::path& state, const std::string& gateway, const std::string& name) {
        return browser_login(state, gateway, name);
    };
    actions.native_window = [] { return load_window_toolkit() != nullptr; };
    return actions;
}

}  // namespace quorlen::desktop
