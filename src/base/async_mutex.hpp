// A first-come-first-served asynchronous lock for coroutines on one event loop.
//
// `co_await mutex.lock()` returns a Guard that owns the lock until it is destroyed (or moved
// away and then destroyed). Waiters are admitted strictly in the order in which they asked; a
// waiter whose coroutine is cancelled while it waits leaves the queue and its lock() throws
// boost::system::system_error(operation_aborted) without ever holding the lock.
//
// Not thread-safe: every call, and the destruction of every Guard, must happen on the loop's
// thread. The mutex must outlive its guards and waiters.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <utility>

namespace quorlen {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        // Gives the lock up before the guard's end of life.
        void release() noexcept {
            if (mutex_) std::exchange(mutex_, nullptr)->unlock();
        }
        bool owns_lock() const noexcept { return mutex_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock();
    bool locked() const noexcept { return locked_; }
    std::size_t waiting() const noexcept { return waiters_.size(); }

private:
    struct Waiter;
    void unlock() noexcept;

    bool locked_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quorlen
