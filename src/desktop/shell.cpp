#include "desktop/shell.hpp"

#include "base/errors.hpp"
#include "desktop/navigation_guard.hpp"
#include "installed/failures.hpp"
#include "platform/console_input.hpp"
#include "platform/self_process.hpp"
#include "platform/system_browser.hpp"

#include <thread>

namespace quorlen::desktop {
namespace {

// Stops the site however the shell ends.
class Serving {
public:
    explicit Serving(std::unique_ptr<LocalSite> site) : site_(std::move(site)) {}
    ~Serving() { site_->stop(); }
    LocalSite* operator->() const { return site_.get(); }

private:
    std::unique_ptr<LocalSite> site_;
};

bool interrupted(const ShellSystem& system) { return system.interrupted && system.interrupted(); }

// Keeps the process alive while the server serves; Ctrl-C ends the wait.
int serve_until_stopped(const Serving& site, const ShellSystem& system) {
    while (site->serving()) {
        if (interrupted(system)) throw installed::Interrupted();
        std::this_thread::sleep_for(system.poll);
    }
    return 0;
}

}  // namespace

ShellSystem system_shell() {
    ShellSystem system;
    system.load_toolkit = load_window_toolkit;
    system.tray_toolkit = system_tray_toolkit;
    system.open_browser = platform::open_in_system_browser;
    system.open_site = open_local_site;
    return system;
}

int launch_ui(const std::filesystem::path& state, const std::string& gateway, bool browser, const std::string& name,
              const ShellSystem& system) {
    // While the shell runs, Ctrl-C is noted and ends it in order instead of killing the process.
    platform::InterruptWatch watch;
    ShellSystem watched = system;
    if (!watched.interrupted) watched.interrupted = [&watch] { return watch.interrupted(); };

    Serving site(watched.open_site(state, gateway, name));
    site->start("quorlen-agent-ui");
    const std::string local_url = site->origin() + "/";

    if (browser) {
        if (!watched.open_browser(local_url)) throw OperationError("Unable to open the system browser");
        return serve_until_stopped(site, watched);
    }

    std::unique_ptr<WindowToolkit> toolkit = watched.load_toolkit ? watched.load_toolkit() : nullptr;
    if (!toolkit) {
        if (!watched.open_browser(local_url)) {
            throw OperationError("The native window toolkit is unavailable and the system browser could not be opened");
        }
        return serve_until_stopped(site, watched);
    }

    std::unique_ptr<Window> window = toolkit->create(shell_window(local_url));
    DesktopController& controller = site->controller();
    install_local_navigation_guard(*window, local_url,
                                   [&controller](const std::string& url) { controller.open_external(url); });

    std::unique_ptr<WindowsTray> tray;
    if (auto tray_toolkit = watched.tray_toolkit ? watched.tray_toolkit() : nullptr) {
        tray = std::make_unique<WindowsTray>(*window, local_url, std::move(tray_toolkit));
        if (tray->start()) {
            window->on_closing([&tray] { return tray->on_closing(); });
        } else {
            tray.reset();
        }
    }

    const bool stopped = toolkit->run([&watched] { return interrupted(watched); });
    if (tray) tray->stop();
    if (stopped) throw installed::Interrupted();
    return 0;
}

int browser_login(const std::filesystem::path& state, const std::string& gateway, const std::string& name,
                  std::chrono::seconds timeout, const ShellSystem& system) {
    platform::InterruptWatch watch;
    Serving site(system.open_site(state, gateway, name));
    site->start("quorlen-agent-login");
    DesktopController& controller = site->controller();
    controller.begin_login(site->origin() + "/oauth/callback");

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) throw TimeoutError("Browser login timed out");
        if (controller.wait_for_login(std::min(left, system.poll))) break;
        if ((system.interrupted && system.interrupted()) || watch.interrupted()) throw installed::Interrupted();
    }
    if (const auto error = controller.login_error()) throw OperationError(*error);
    return 0;
}

}  // namespace quorlen::desktop
