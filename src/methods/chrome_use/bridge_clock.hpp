// Time for the browser bridge, whose waits are blocking waits of request threads on condition
// variables (not coroutine waits): the monotonic time of lifetimes and deadlines, the wall clock
// of `expiresAt`, and waiting on a condition until a monotonic deadline.
//
// `real_bridge_clock()` is std::chrono's steady and system clocks; tests put a clock in its place
// that moves only when they move it. Callable from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorlen::methods::chrome_use {

class BridgeClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using Lock = std::unique_lock<std::recursive_mutex>;

    virtual ~BridgeClock() = default;
    virtual time_point now() const = 0;
    // Milliseconds since the Unix epoch, with their fraction.
    virtual double wall_ms() const = 0;
    // Blocks on `cv` (releasing `lock` meanwhile) until it is notified or `deadline` has passed;
    // may also return early. Callers re-check their condition and the time.
    virtual void wait_until(std::condition_variable_any& cv, Lock& lock, time_point deadline) const = 0;
};

std::shared_ptr<BridgeClock> real_bridge_clock();

}  // namespace quorlen::methods::chrome_use
