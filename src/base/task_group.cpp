#include "base/task_group.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>

namespace quorlen {

namespace asio = boost::asio;

struct TaskGroup::State {
    explicit State(asio::any_io_executor e) : ex(e), idle(e, asio::steady_timer::time_point::max()) {}
    asio::any_io_executor ex;
    // The last task to finish cancels this timer, which wakes the waiter.
    asio::steady_timer idle;
    std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> running;
    std::uint64_t next = 0;
};

TaskGroup::TaskGroup(asio::any_io_executor ex) : state_(std::make_shared<State>(ex)) {}

TaskGroup::~TaskGroup() { cancel_all(); }

void TaskGroup::spawn(asio::awaitable<void> task) {
    const auto id = state_->next++;
    auto signal = std::make_shared<asio::cancellation_signal>();
    state_->running.emplace(id, signal);
    // The handler owns the signal, so the slot it is bound to outlives the task.
    asio::co_spawn(state_->ex, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [state = state_, id, signal](std::exception_ptr) {
                       state->running.erase(id);
                       if (state->running.empty()) state->idle.cancel();
                   }));
}

void TaskGroup::cancel_all() {
    // Copy first: a task may finish (and leave the map) while it is being cancelled.
    auto running = state_->running;
    for (auto& [id, signal] : running) signal->emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> TaskGroup::wait_all() {
    auto state = state_;
    while (!state->running.empty()) {
        state->idle.expires_at(asio::steady_timer::time_point::max());
        co_await state->idle.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

std::size_t TaskGroup::size() const { return state_->running.size(); }

}  // namespace quorlen
