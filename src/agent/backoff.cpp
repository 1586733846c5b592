#include "agent/backoff.hpp"

#include <algorithm>
#include <random>

namespace quorlen::agent {

namespace {

// Jitter only spreads reconnections of many agents; it needs no secure source.
Backoff::Random default_random() {
    return [engine = std::mt19937_64(std::random_device{}())]() mutable {
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
}

}  // namespace

Backoff::Backoff(Settings settings, std::shared_ptr<Clock> clock, Random random)
    : settings_(settings),
      clock_(clock ? std::move(clock) : steady_clock()),
      random_(random ? std::move(random) : default_random()),
      delay_(settings.first),
      started_(clock_->now()) {}

void Backoff::attempt_started() { started_ = clock_->now(); }

Backoff::Duration Backoff::next_wait() {
    if (clock_->now() - started_ > settings_.reset_after) delay_ = settings_.first;
    const double r = std::clamp(random_(), 0.0, 1.0);
    const auto wait = std::chrono::duration_cast<Duration>(delay_ * (0.5 + 0.5 * r));
    delay_ = std::min(std::chrono::duration_cast<Duration>(delay_ * settings_.factor), settings_.ceiling);
    return wait;
}

}  // namespace quorlen::agent
