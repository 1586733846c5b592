#include "methods/exec_command/task.hpp"

namespace quorlen::methods::exec_command {

namespace asio = boost::asio;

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
