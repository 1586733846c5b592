// A flag that coroutines on one event loop can wait for, in place of a timer that never expires.
//
// `set` raises the flag and wakes every waiter; `reset` lowers it again; `notify` wakes every
// waiter without raising it, for waiters that re-check a condition of their own. `wait` returns at
// once while the flag is up, otherwise at the next `set` or `notify`; a waiter cancelled before
// either throws boost::system::system_error(operation_aborted).
//
// Belongs to one loop: every call on its thread only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>

namespace quorlen {

class Event {
public:
    explicit Event(const boost::asio::any_io_executor& loop);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset() { set_ = false; }
    void notify();
    bool is_set() const { return set_; }
    boost::asio::awaitable<void> wait();

private:
    boost::asio::steady_timer timer_;  // never expires: cancel() is the wake-up
    std::uint64_t wakes_ = 0;          // tells a wake-up from the waiter's own cancellation
    bool set_ = false;
};

}  // namespace quorlen
