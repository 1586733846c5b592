#include "methods/exec_command/task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorlen::methods::exec_command {

namespace asio = boost::asio;

Event::Event(const asio::any_io_executor& loop) : timer_(loop, asio::steady_timer::time_point::max()) {}

void Event::set() {
    set_ = true;
    timer_.cancel();
}

asio::awaitable<void> Event::wait() {
    if (set_) co_return;
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    // The timer never expires, so a wake-up without the flag is the waiter's own cancellation.
    if (!set_) throw boost::system::system_error(asio::error::operation_aborted);
}

std::shared_ptr<Task> Task::spawn(const asio::any_io_executor& loop, asio::awaitable<void> work) {
    auto task = std::make_shared<Task>(loop);
    asio::co_spawn(loop, std::move(work),
                   asio::bind_cancellation_slot(task->signal_.slot(), [task](std::exception_ptr error) {
                       task->error_ = error;
                       task->done_.set();
                   }));
    return task;
}

void Task::cancel() {
    if (!done()) signal_.emit(asio::cancellation_type::terminal);
}

}  // namespace quorlen::methods::exec_command
