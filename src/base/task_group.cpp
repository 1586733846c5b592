#include "base/task_group.hpp"

#include "base/cancellation.hpp"
#include "base/event.hpp"
#include "base/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/core/demangle.hpp>
#include <boost/system/system_error.hpp>

#include <cassert>
#include <map>
#include <string>
#include <typeinfo>

namespace quorlen {

namespace asio = boost::asio;

namespace {

// Only the kind of the failure: its message may name what the task worked on.
std::string failure_kind(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return boost::core::demangle(typeid(e).name());
    } catch (...) {
        return "an exception of unknown type";
    }
}

// Runs the task and reports a fault it ends with: any exception but a cancellation, or one that
// follows the task being asked to stop.
asio::awaitable<void> guarded(asio::awaitable<void> task) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (!failure || is_cancellation(failure) || is_cancelled(state)) co_return;
    log::write("tasks", log::Level::Error, "A task ended with " + failure_kind(failure) + ".");
    assert(false && "a task of a group ended with a fault");
}

}  // namespace

struct TaskGroup::State {
    State(asio::any_io_executor e, std::function<void()> hook) : ex(e), idle(e), on_task_end(std::move(hook)) {
        idle.set();
    }
    asio::any_io_executor ex;
    Event idle;  // set while no task runs
    std::function<void()> on_task_end;
    std::map<TaskId, std::shared_ptr<asio::cancellation_signal>> running;
    TaskId next = 0;
};

TaskGroup::TaskGroup(asio::any_io_executor ex, std::function<void()> on_task_end)
    : state_(std::make_shared<State>(ex, std::move(on_task_end))) {}

TaskGroup::~TaskGroup() { cancel_all(); }

TaskGroup::TaskId TaskGroup::spawn(asio::awaitable<void> task) {
    const auto id = state_->next++;
    auto signal = std::make_shared<asio::cancellation_signal>();
    state_->running.emplace(id, signal);
    state_->idle.reset();
    // The handler owns the signal, so the slot it is bound to outlives the task.
    asio::co_spawn(state_->ex, guarded(std::move(task)),
                   asio::bind_cancellation_slot(signal->slot(), [state = state_, id, signal](std::exception_ptr) {
                       // guarded() has reported what the task ended with.
                       state->running.erase(id);
                       if (state->running.empty()) state->idle.set();
                       if (state->on_task_end) state->on_task_end();
                   }));
    return id;
}

void TaskGroup::cancel(TaskId id) {
    auto it = state_->running.find(id);
    if (it == state_->running.end()) return;
    auto signal = it->second;  // the task may finish, and leave the map, inside emit
    signal->emit(asio::cancellation_type::terminal);
}

void TaskGroup::cancel_all() {
    // Copy first: a task may finish (and leave the map) while it is being cancelled.
    auto running = state_->running;
    for (auto& [id, signal] : running) signal->emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> TaskGroup::wait_all() {
    auto state = state_;
    while (!state->idle.is_set()) {
        bool cancelled = false;
        try {
            co_await state->idle.wait();
        } catch (const boost::system::system_error& e) {
            if (e.code() != asio::error::operation_aborted) throw;
            cancelled = true;
        }
        if (cancelled && co_await asio::this_coro::throw_if_cancelled())
            throw boost::system::system_error(asio::error::operation_aborted);
    }
}

std::size_t TaskGroup::size() const { return state_->running.size(); }

}  // namespace quorlen
