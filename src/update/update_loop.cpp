#include "update/update_loop.hpp"

#include "agent/connector.hpp"
#include "base/offload.hpp"
#include "platform/self_process.hpp"
#include "update/schedule.hpp"
#include "update/staging.hpp"
#include "update/state_folder.hpp"

#include <ctime>

namespace quorlen::update {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

class ConnectorTarget : public UpdateTarget {
public:
    explicit ConnectorTarget(agent::Agent& agent) : agent_(agent) {}
    bool busy() override { return agent_.requests().has_running(); }
    boost::asio::awaitable<bool> request_update_shutdown() override { return agent_.request_update_shutdown(); }

private:
    agent::Agent& agent_;
};

// Whether the staging staged an update; a failure of any kind counts as not staged.
bool stage_once(const LoopSettings& settings, const fs::path& state, const std::string& gateway) {
    try {
        const bj::object result = settings.stage ? settings.stage(state, gateway) : stage_update(state, gateway);
        const bj::value* staged = result.if_contains("staged");
        return staged != nullptr && staged->is_bool() && staged->get_bool();
    } catch (...) {
        return false;
    }
}

}  // namespace

bool check_due(const fs::path& state, std::int64_t now, std::int64_t interval) {
    const auto check = read_state_file(update_folder(state) / "check.json");
    const bj::value* checked_at = check ? check->if_contains("checked_at") : nullptr;
    if (checked_at == nullptr || !checked_at->is_int64()) return true;
    return now - checked_at->get_int64() >= interval;
}

boost::asio::awaitable<void> auto_update_loop(UpdateTarget& target, fs::path state, std::string gateway,
                                              LoopSettings settings) {
    const std::string platform_name =
        settings.platform_name.empty() ? std::string(platform::platform_id()) : settings.platform_name;
    if (!automatic_update_supported(platform_name)) co_return;
    const std::shared_ptr<Clock> clock = settings.clock ? settings.clock : steady_clock();
    auto now = [&settings] {
        return settings.now ? settings.now() : static_cast<std::int64_t>(std::time(nullptr));
    };

    co_await clock->wait(kInitialCheck);
    while (true) {
        if (target.busy()) {
            co_await clock->wait(kBusyRetry);
            continue;
        }
        // A small file read, but off the loop all the same.
        auto due_job = [state, at = now()] {
            try {
                return check_due(state, at);
            } catch (...) {
                return true;  // a damaged folder is for the staging to report
            }
        };
        const bool due = co_await offload(std::move(due_job));
        if (!due) {
            co_await clock->wait(kBusyRetry);
            continue;
        }
        auto stage_job = [&settings, state, gateway] { return stage_once(settings, state, gateway); };
        const bool staged = co_await offload(std::move(stage_job));
        if (!staged) {
            co_await clock->wait(kAutoCheck);
            continue;
        }
        while (true) {
            const bool granted = co_await target.request_update_shutdown();
            if (granted) co_return;
            co_await clock->wait(kShutdownRetry);
        }
    }
}

boost::asio::awaitable<void> agent_update_loop(agent::Agent& agent, fs::path state, std::string gateway) {
    ConnectorTarget target(agent);
    LoopSettings settings;  // named: g++ 12 (see docs/compiler-notes.md)
    co_await auto_update_loop(target, std::move(state), std::move(gateway), std::move(settings));
}

}  // namespace quorlen::update
