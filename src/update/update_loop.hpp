// The automatic update loop, a task beside the gateway connector: a first check 300 s after start,
// then a check whenever one is due (six hours after the last recorded check, whoever made it); a
// staged update asks the connector to stop (its `run` then ends with `update`, exit code 75),
// retried every 2 s until it is granted. Nothing is staged while requests are running. Failures of
// a check or a staging are swallowed; the next attempt comes six hours later.
//
// Runs on the connector's executor and only waits there; the staging runs on the worker pool.
// Cancelled when the connector's run ends for any other reason.
#pragma once

#include "base/clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorlen::agent {
class Agent;
}

namespace quorlen::update {

inline constexpr std::chrono::seconds kInitialCheck{300};  // INITIAL_CHECK_SECONDS
inline constexpr std::chrono::seconds kAutoCheck{21600};   // AUTO_CHECK_SECONDS
inline constexpr std::chrono::seconds kBusyRetry{60};
inline constexpr std::chrono::seconds kShutdownRetry{2};

// True when check.json is absent, its checked_at is not an integer, or `now - checked_at` is at
// least `interval` seconds.
bool check_due(const std::filesystem::path& state, std::int64_t now,
               std::int64_t interval = std::chrono::seconds(kAutoCheck).count());

// What the loop needs of the connector.
class UpdateTarget {
public:
    virtual ~UpdateTarget() = default;
    virtual bool busy() = 0;  // requests are running
    virtual boost::asio::awaitable<bool> request_update_shutdown() = 0;
};

struct LoopSettings {
    std::shared_ptr<Clock> clock;        // empty: the steady clock
    std::function<std::int64_t()> now;   // wall-clock seconds; empty: the system clock
    std::string platform_name;           // empty: this computer's
    // Stages an update for (state, gateway); empty: stage_update with its defaults.
    std::function<boost::json::object(const std::filesystem::path&, const std::string&)> stage;
};

boost::asio::awaitable<void> auto_update_loop(UpdateTarget& target, std::filesystem::path state,
                                              std::string gateway, LoopSettings settings);

// The loop on the real connector with default settings: the agent's update-loop hook.
boost::asio::awaitable<void> agent_update_loop(agent::Agent& agent, std::filesystem::path state, std::string gateway);

}  // namespace quorlen::update
