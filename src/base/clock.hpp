// Monotonic time as a seam: what time it is, and waiting for some of it.
//
// Whatever keeps time (back-off, heartbeats, time-outs, result lifetimes) takes a Clock, so one
// object decides both what `now` reads and when a wait ends, and a test steps them together by
// hand. `steady_clock()` is the real one: std::chrono::steady_clock and Asio's steady timers.
//
// Threading: `wait` runs on the awaiting coroutine's executor; a clock is used from one loop.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace quorlen {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Ends once `d` has passed on this clock. A cancellation of the awaiting coroutine ends it
    // early with boost::system::system_error (operation_aborted).
    virtual boost::asio::awaitable<void> wait(duration d) = 0;
};

// The real clock; stateless, shared by every user.
std::shared_ptr<Clock> steady_clock();

}  // namespace quorlen
