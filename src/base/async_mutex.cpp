#include "base/async_mutex.hpp"

#include "base/event.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace quorlen {

namespace asio = boost::asio;

// A waiter sleeps on its own event; unlock() hands the lock over by setting it, so the lock never
// falls free in between and no later arrival can overtake.
struct AsyncMutex::Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : granted(ex) {}
    Event granted;
};

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    if (!locked_) {
        locked_ = true;
        co_return Guard(this);
    }
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiters_.push_back(waiter);
    try {
        // Throws when the coroutine is cancelled before the lock is handed over.
        co_await waiter->granted.wait();
    } catch (...) {
        auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
        if (it != waiters_.end()) waiters_.erase(it);
        throw;
    }
    co_return Guard(this);
}

void AsyncMutex::unlock() noexcept {
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next->granted.set();
}

}  // namespace quorlen
