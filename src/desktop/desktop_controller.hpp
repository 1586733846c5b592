// The operations behind the desktop web UI: the status object, start, stop and restart of the
// agent, the autostart switch, enrollment with an account API token, the account's browser
// sign-in and sign-out, opening gateway pages in the system browser, and the client update's
// check and apply.
//
// Threads: one controller serves every request thread of its local server without a lock of its
// own; the login signal and the last login failure are guarded, the agent operations keep no
// state (the process list is their guard). Every operation blocks its own thread only (gateway
// requests, waiting for agent processes, update staging).
#pragma once

#include "desktop/desktop_account.hpp"
#include "installed/local_control.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::desktop {

// The client update operations. `client_updates()` are the real ones (check_and_record,
// stage_update, the installer hand-off, cached_update_status); tests give their own. An empty
// `check` or `stage` makes the update routes fail with "Client updates are not available in this
// build"; an empty `cached_status` reports {check: null, pending: null, result: null}.
struct UpdateService {
    std::function<boost::json::object(const std::filesystem::path& state, const std::string& gateway)> check;
    std::function<boost::json::object(const std::filesystem::path& state, const std::string& gateway)> stage;
    std::function<boost::json::object(const std::filesystem::path& state)> schedule;
    std::function<boost::json::object(const std::filesystem::path& state)> cached_status;
};

UpdateService client_updates();

// What the controller needs from the system, replaceable in tests.
struct ControllerSystem {
    installed::AgentProgram program;  // what `start` runs and autostart registers
    UpdateService updates;
    std::function<bool(const std::string& url)> open_browser;
    // Ends the process at once with status 0, once a scheduled update's answer is out.
    std::function<void()> exit_process;
    AccountSystem account;
};
ControllerSystem system_controller();

class DesktopController {
public:
    // Resolves `state` and creates it (owner-only folders) when missing.
    DesktopController(const std::filesystem::path& state, std::string_view gateway,
                      const std::optional<std::string>& name = std::nullopt,
                      ControllerSystem system = system_controller());

    const std::filesystem::path& state() const noexcept { return state_; }
    const std::string& gateway() const noexcept { return account_.gateway(); }
    const std::string& name() const noexcept { return account_.name(); }
    DesktopAccount& account() noexcept { return account_; }

    // local_status followed by runtime, account, login, links and update.
    boost::json::object status();

    boost::json::object start_agent();
    boost::json::object stop_agent();
    boost::json::object restart_agent();
    boost::json::object enable_autostart();
    boost::json::object disable_autostart();

    boost::json::object check_update();
    // Stages and schedules an update; once scheduled, the process ends 0.75 s after returning.
    boost::json::object apply_update();

    // Opens an https page of the gateway's own origin in the system browser: {opened: true}.
    boost::json::object open_external(std::string_view url);
    // Enrolls with an account API token under `name` (else the controller's name), trimmed and
    // cut to 128 characters: {enrolled: true, machine_id}. The token is neither kept nor returned.
    boost::json::object enroll_token(std::string_view token, const std::optional<std::string>& name = std::nullopt);

    // The browser sign-in as the local server drives it: `begin_login` clears the signal and the
    // last failure and opens the authorization page; `finish_login` completes it from the
    // callback's query, keeps a failure's message, sets the signal and returns whether it succeeded.
    boost::json::object begin_login(const std::string& callback_url);
    bool finish_login(std::string_view query);
    // Waits at most `limit` for the signal; true when it is set.
    bool wait_for_login(std::chrono::milliseconds limit);
    std::optional<std::string> login_error() const;

private:
    std::filesystem::path state_;
    ControllerSystem system_;
    DesktopAccount account_;
    mutable std::mutex login_mutex_;
    std::condition_variable login_changed_;
    bool login_event_ = false;
    std::optional<std::string> login_error_;
};

}  // namespace quorlen::desktop
