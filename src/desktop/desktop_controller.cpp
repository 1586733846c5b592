#include "desktop/desktop_controller.hpp"

#include "agent/identity.hpp"
#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "desktop/api_errors.hpp"
#include "desktop/external_url.hpp"
#include "installed/state_dir.hpp"
#include "installed/update_handoff.hpp"
#include "platform/file_acl.hpp"
#include "platform/system_browser.hpp"
#include "platform/thread_name.hpp"
#include "update/check.hpp"
#include "update/staging.hpp"

#include <boost/json.hpp>

#include <cstdlib>
#include <thread>

namespace quorlen::desktop {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr std::size_t kTokenLimit = 512;
// Long enough for the answer of the apply request to reach the page before the process ends.
constexpr auto kUpdateExitDelay = std::chrono::milliseconds(750);

[[noreturn]] void updates_missing() { throw OperationError("Client updates are not available in this build"); }

fs::path prepared_state(const fs::path& state) {
    const fs::path resolved = installed::resolve_state_dir(state.string());
    platform::create_private_directories(resolved);
    return resolved;
}

}  // namespace

UpdateService client_updates() {
    return UpdateService{
        [](const fs::path& state, const std::string& gateway) { return update::check_and_record(state, gateway); },
        [](const fs::path& state, const std::string& gateway) { return update::stage_update(state, gateway); },
        [](const fs::path& state) { return installed::schedule_pending_update(state); },
        [](const fs::path& state) { return update::cached_update_status(state); },
    };
}

ControllerSystem system_controller() {
    return ControllerSystem{
        installed::running_program(),
        client_updates(),
        [](const std::string& url) { return platform::open_in_system_browser(url); },
        [] { std::_Exit(0); },
        system_account(),
    };
}

DesktopController::DesktopController(const fs::path& state, std::string_view gateway,
                                     const std::optional<std::string>& name, ControllerSystem system)
    : state_(prepared_state(state)),
      system_(std::move(system)),
      account_(state_, gateway, name, system_.account) {}

bj::object DesktopController::status() {
    bj::object status = installed::local_status(state_, gateway());
    bj::object login;
    login["pending"] = account_.login_pending();
    if (const auto error = login_error()) {
        login["error"] = *error;
    } else {
        login["error"] = nullptr;
    }
    status["runtime"] = "desktop";
    status["account"] = account_.summary();
    status["login"] = std::move(login);
    status["links"] = bj::object{{"fleet", gateway() + "/"}};
    status["update"] = system_.updates.cached_status
                           ? system_.updates.cached_status(state_)
                           : bj::object{{"check", nullptr}, {"pending", nullptr}, {"result", nullptr}};
    return status;
}

bj::object DesktopController::start_agent() { return installed::start_agent(state_, system_.program); }
bj::object DesktopController::stop_agent() { return installed::stop_agent(state_); }
bj::object DesktopController::restart_agent() { return installed::restart_agent(state_, system_.program); }
bj::object DesktopController::enable_autostart() { return installed::enable_autostart(state_, system_.program); }
bj::object DesktopController::disable_autostart() { return installed::disable_autostart(state_); }

bj::object DesktopController::check_update() {
    if (!system_.updates.check) updates_missing();
    return system_.updates.check(state_, gateway());
}

bj::object DesktopController::apply_update() {
    if (!system_.updates.stage || !system_.updates.schedule) updates_missing();
    bj::object staged = system_.updates.stage(state_, gateway());
    const bj::value* available = staged.if_contains("available");
    if (available == nullptr || !available->is_bool() || !available->as_bool()) return staged;
    const bj::value* ready = staged.if_contains("staged");
    if (ready == nullptr || !ready->is_bool() || !ready->as_bool())
        throw OperationError("Update is available but cannot be staged on this platform");
    bj::object scheduled = system_.updates.schedule(state_);
    // The installer hand-off waits for this process to end; end it once the answer is out.
    std::thread([exit = system_.exit_process] {
        platform::name_this_thread("quorlen-agent-update-exit");
        std::this_thread::sleep_for(kUpdateExitDelay);
        exit();
    }).detach();
    return scheduled;
}

bj::object DesktopController::open_external(std::string_view url) {
    check_external_url(url, gateway());
    if (!system_.open_browser(std::string(url))) throw OperationError("Unable to open the system browser");
    return bj::object{{"opened", true}};
}

bj::object DesktopController::enroll_token(std::string_view token, const std::optional<std::string>& name) {
    const fs::path identity = state_ / "identity.json";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(identity, ec)))
        throw AlreadyExists("This computer already has a device identity");
    if (token.empty() || utf8::count_characters(token) > kTokenLimit) throw InvalidValue("Invalid API Token");
    const std::string device = name && !name->empty() ? device_name(name) : account_.name();
    const agent::AgentConfig enrolled = agent::enroll_with_token(gateway(), token, identity, device);
    return bj::object{{"enrolled", true}, {"machine_id", enrolled.machine_id()}};
}

bj::object DesktopController::begin_login(const std::string& callback_url) {
    {
        std::lock_guard lock(login_mutex_);
        login_event_ = false;
        login_error_.reset();
    }
    return account_.begin(callback_url, true);
}

bool DesktopController::finish_login(std::string_view query) {
    std::optional<std::string> failure;
    try {
        account_.finish(query);
    } catch (...) {
        failure = failure_message(std::current_exception());
    }
    std::lock_guard lock(login_mutex_);
    login_error_ = failure;
    login_event_ = true;
    login_changed_.notify_all();
    return !failure;
}

bool DesktopController::wait_for_login(std::chrono::milliseconds limit) {
    std::unique_lock lock(login_mutex_);
    return login_changed_.wait_for(lock, limit, [this] { return login_event_; });
}

std::optional<std::string> DesktopController::login_error() const {
    std::lock_guard lock(login_mutex_);
    return login_error_;
}

}  // namespace quorlen::desktop
