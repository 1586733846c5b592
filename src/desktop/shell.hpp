// The desktop shell of the `ui` and `login` actions: the local server with the web UI shown in
// the native window (or the system browser), and the browser sign-in without the UI.
//
// launch_ui runs on the command line's (main) thread: the window toolkit's loop runs there, the
// local server on its own threads. Both return once the shell is over, the server shut down and
// its socket closed whatever the outcome; Ctrl-C ends either with Interrupted (exit code 130).
#pragma once

#include "desktop/desktop_controller.hpp"
#include "desktop/tray.hpp"
#include "desktop/window.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorlen::desktop {

// What the shell needs of the local server: its origin, its controller, and a loop to run on a
// named background thread until stopped.
class LocalSite {
public:
    virtual ~LocalSite() = default;
    virtual std::string origin() const = 0;
    virtual DesktopController& controller() = 0;
    // Starts serving on a background thread with this name.
    virtual void start(const std::string& thread_name) = 0;
    // Whether the server still serves.
    virtual bool serving() const = 0;
    // Shuts the server down and closes its socket; a second call does nothing.
    virtual void stop() = 0;
};

// The desktop's local server (web UI and API) for the state directory, not yet serving.
std::unique_ptr<LocalSite> open_local_site(const std::filesystem::path& state, const std::string& gateway,
                                           const std::string& name);

// What the shell uses of the system, replaceable in tests.
struct ShellSystem {
    std::function<std::unique_ptr<LocalSite>(const std::filesystem::path& state, const std::string& gateway,
                                             const std::string& name)>
        open_site;
    std::function<std::unique_ptr<WindowToolkit>()> load_toolkit;
    std::function<std::unique_ptr<TrayToolkit>()> tray_toolkit;
    std::function<bool(const std::string& url)> open_browser;
    // Asked between waits: true once the operator pressed Ctrl-C.
    std::function<bool()> interrupted;
    std::chrono::milliseconds poll{100};
};
ShellSystem system_shell();

// Runs the shell until the window closes (or, with `browser`, until the server stops); 0.
int launch_ui(const std::filesystem::path& state, const std::string& gateway, bool browser, const std::string& name,
              const ShellSystem& system = system_shell());

// Signs in to the account in the system browser; 0 when it succeeded. Fails with "Browser login
// timed out" (TimeoutError) after `timeout`, else with the login failure's message (OperationError).
int browser_login(const std::filesystem::path& state, const std::string& gateway, const std::string& name,
                  std::chrono::seconds timeout = std::chrono::seconds(600), const ShellSystem& system = system_shell());

}  // namespace quorlen::desktop
