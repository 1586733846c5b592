#include "installed/enrollment.hpp"

#include "installed/failures.hpp"
#include "platform/console_input.hpp"
#include "platform/device_system.hpp"
#include "platform/terminal.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorlen::installed {

std::string prompt_token() {
    try {
        return platform::read_hidden_line("Fleet API Token (hidden input): ");
    } catch (const platform::TerminalInterrupted&) {
        throw Interrupted();
    }
}

void run_interruptible(std::function<void()> work) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::exception_ptr failure;
    };
    auto shared = std::make_shared<Shared>();
    platform::InterruptWatch watch;
    std::thread([shared, work = std::move(work)] {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(shared->mutex);
        shared->failure = failure;
        shared->done = true;
        shared->changed.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    while (!shared->done) {
        shared->changed.wait_for(lock, std::chrono::milliseconds(50));
        if (!shared->done && watch.interrupted()) throw Interrupted();
    }
    if (shared->failure) std::rethrow_exception(shared->failure);
}

std::string host_name() { return platform::system_device().os_names().node; }

agent::AgentConfig ensure_identity(const StatePaths& state, std::string_view gateway, std::string_view name,
                                   std::ostream& out) {
    const std::string origin = agent::normalise_gateway(gateway);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(state.identity, ec))) {
        agent::AgentConfig existing = agent::AgentConfig::load(state.identity);
        if (existing.gateway() != origin) {
            throw InvalidValue("Existing identity belongs to a different Gateway; it was not replaced");
        }
        return existing;
    }
    out << "Create an API Token with enroll permission in your account dashboard.\n"
        << "Gateway: " << origin << "/tokens\n"
        << "Only the device credential is saved. The account Token is not saved.\n";
    out.flush();
    auto token = std::make_shared<std::string>(prompt_token());
    // Shared with the helper thread, which an interrupt leaves running.
    auto identity = std::make_shared<std::optional<agent::AgentConfig>>();
    const std::string device_name(name);
    try {
        run_interruptible([identity, token, origin, device_name, path = state.identity] {
            identity->emplace(agent::enroll_with_token(origin, *token, path, device_name));
        });
    } catch (const Interrupted&) {
        throw;  // the helper thread still holds the token; the process ends before long
    } catch (...) {
        token->assign(token->size(), '\0');
        throw;
    }
    token->assign(token->size(), '\0');
    return **identity;
}

}  // namespace quorlen::installed
