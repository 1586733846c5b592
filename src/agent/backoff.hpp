// The connector's reconnection policy: jittered exponential back-off with a reset after a long
// attempt.
//
// The delay starts at `first`; after each failed attempt the wait is drawn uniformly from
// [delay / 2, delay] and the delay is then multiplied by `factor`, up to `ceiling`. An attempt that
// lasted longer than `reset_after` (from `attempt_started` to `next_wait`) first resets the delay
// to `first`, so a long healthy session is followed by a short wait.
//
// Clock and random source are injected so the policy runs in tests without real time. Not
// thread-safe; owned by one connector.
#pragma once

#include "base/clock.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace quorlen::agent {

struct BackoffSettings {
    std::chrono::steady_clock::duration first = std::chrono::seconds(1);
    double factor = 2.0;
    std::chrono::steady_clock::duration ceiling = std::chrono::seconds(60);
    std::chrono::steady_clock::duration reset_after = std::chrono::seconds(30);
};

class Backoff {
public:
    // A number drawn uniformly from [0, 1].
    using Random = std::function<double()>;
    using Duration = std::chrono::steady_clock::duration;

    using Settings = BackoffSettings;

    // An empty clock is the steady clock.
    explicit Backoff(Settings settings = {}, std::shared_ptr<Clock> clock = {}, Random random = {});

    // Notes the start of a connection attempt.
    void attempt_started();
    // The wait after the attempt that just ended; advances the delay.
    Duration next_wait();
    // The delay the next failure will draw from (its upper bound).
    Duration delay() const noexcept { return delay_; }

private:
    Settings settings_;
    std::shared_ptr<Clock> clock_;
    Random random_;
    Duration delay_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace quorlen::agent
