// A coroutine spawned on the loop that others can cancel and wait for without being tied to it:
// cancelling a coroutine that waits in `join()` leaves the task running (a shielded wait).
//
// Belongs to one loop and is used from its thread only.
#pragma once

#include "base/event.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>

namespace quorlen::methods::exec_command {

class Task {
public:
    // Spawns `work` on `loop`. Pass the awaitable of a plain coroutine function whose parameters
    // own what it uses (g++ 12 mishandles closures moved into co_spawn's frame).
    static std::shared_ptr<Task> spawn(const boost::asio::any_io_executor& loop, boost::asio::awaitable<void> work);

    explicit Task(const boost::asio::any_io_executor& loop) : done_(loop) {}

    // Asks the task to end (terminal cancellation); nothing happens once it has finished.
    void cancel();
    bool done() const { return done_.is_set(); }
    // The task's failure, once done (null when it succeeded).
    std::exception_ptr error() const { return error_; }
    // Waits until the task has finished; does not rethrow its failure. Cancelling the waiter
    // (operation_aborted) leaves the task running.
    boost::asio::awaitable<void> join() { return done_.wait(); }

private:
    boost::asio::cancellation_signal signal_;
    Event done_;
    std::exception_ptr error_;
};

}  // namespace quorlen::methods::exec_command
