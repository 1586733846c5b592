// A set of coroutines started together and stopped together (for example the reply tasks of one gateway
// session, its heartbeat and the connector's pruning task).
//
// `spawn` starts a task on the group's executor with its own cancellation signal; `cancel_all`
// emits terminal cancellation to every task still running; `wait_all` returns once none runs.
// A task's failure ends only that task (tasks report their own outcomes). Use from the
// executor's one thread only. The group may be destroyed while tasks still run: they keep the
// shared state alive and finish on their own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace quorlen {

class TaskGroup {
public:
    explicit TaskGroup(boost::asio::any_io_executor ex);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void spawn(boost::asio::awaitable<void> task);
    void cancel_all();
    boost::asio::awaitable<void> wait_all();
    std::size_t size() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorlen
