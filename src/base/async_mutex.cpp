#include "base/async_mutex.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace quorlen {

namespace asio = boost::asio;

// A waiter sleeps on a timer that never expires by itself; unlock() hands the lock over by
// marking the waiter granted and cancelling its timer, so the lock never falls free in between
// and no later arrival can overtake.
struct AsyncMutex::Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;
};

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    if (!locked_) {
        locked_ = true;
        co_return Guard(this);
    }
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiters_.push_back(waiter);
    auto leave_queue = [&] {
        auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
        if (it != waiters_.end()) waiters_.erase(it);
    };
    try {
        // Throws at once when the coroutine was already cancelled before waiting.
        co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    } catch (...) {
        leave_queue();
        throw;
    }
    if (waiter->granted) co_return Guard(this);
    // Woken without the lock: the wait itself was cancelled.
    leave_queue();
    throw boost::system::system_error(asio::error::operation_aborted);
}

void AsyncMutex::unlock() noexcept {
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next->granted = true;
    next->timer.cancel();
}

}  // namespace quorlen
