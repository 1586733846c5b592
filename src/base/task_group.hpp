// A set of coroutines started together and stopped together (for example the reply tasks of one gateway
// session, its heartbeat and the connector's pruning task, or the requests of a stdio session).
//
// `spawn` starts a task on the group's executor with its own cancellation signal and returns its
// id; `cancel` emits terminal cancellation to that task alone, `cancel_all` to every task still
// running; `wait_all` returns once none runs (a waiter whose coroutine turned throw_if_cancelled off
// goes on waiting when cancelled, as with any operation of Asio). `on_task_end`, when given, runs on
// the executor after each task has ended and left the group.
//
// Tasks report their own outcomes: a task that ends with an exception other than operation_aborted,
// without having been asked to stop, has a fault, which is logged (its kind only) on the "tasks"
// channel and stops a debug build by assertion. Use from the executor's one thread only. The group
// may be destroyed while tasks still run: they keep the shared state (and `on_task_end`, which
// therefore must not own the group) alive and finish on their own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorlen {

class TaskGroup {
public:
    using TaskId = std::uint64_t;

    explicit TaskGroup(boost::asio::any_io_executor ex, std::function<void()> on_task_end = {});
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    TaskId spawn(boost::asio::awaitable<void> task);
    // Nothing happens when the task has already ended.
    void cancel(TaskId id);
    void cancel_all();
    boost::asio::awaitable<void> wait_all();
    std::size_t size() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorlen
