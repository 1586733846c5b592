#include "base/async_mutex.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <string>
#include <vector>

namespace asio = boost::asio;

namespace quorlen {
namespace {

// Lets every ready coroutine on the loop run once or more.
asio::awaitable<void> settle() {
    for (int i = 0; i < 10; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> take(AsyncMutex& mutex, std::vector<std::string>& log, std::string name) {
    auto guard = co_await mutex.lock();
    log.push_back(name + " in");
    co_await settle();  // hold the lock across suspensions
    log.push_back(name + " out");
}

TEST(AsyncMutex, AdmitsWaitersInArrivalOrder) {
    AsyncMutex mutex;
    std::vector<std::string> log;
    testing::run([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto first = co_await mutex.lock();
        int done = 0;
        for (const char* name : {"b", "c", "d"}) {
            asio::co_spawn(ex, take(mutex, log, name), [&](std::exception_ptr e) {
                EXPECT_FALSE(e);
                ++done;
            });
            co_await settle();
        }
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(mutex.waiting(), 3u);
        first.release();
        // A newcomer after the release still queues behind the earlier waiters.
        asio::co_spawn(ex, take(mutex, log, "e"), [&](std::exception_ptr e) {
            EXPECT_FALSE(e);
            ++done;
        });
        while (done < 4) co_await settle();
    });
    EXPECT_EQ(log, (std::vector<std::string>{"b in", "b out", "c in", "c out", "d in", "d out", "e in", "e out"}));
    EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
    AsyncMutex mutex;
    std::vector<std::string> log;
    testing::run([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto first = co_await mutex.lock();
        asio::cancellation_signal cancel_b;
        bool b_aborted = false;
        bool c_done = false;
        asio::co_spawn(ex, take(mutex, log, "b"),
                       asio::bind_cancellation_slot(cancel_b.slot(), [&](std::exception_ptr e) {
                           try {
                               if (e) std::rethrow_exception(e);
                           } catch (const boost::system::system_error& err) {
                               b_aborted = err.code() == asio::error::operation_aborted;
                           }
                       }));
        asio::co_spawn(ex, take(mutex, log, "c"), [&](std::exception_ptr e) {
            EXPECT_FALSE(e);
            c_done = true;
        });
        co_await settle();
        EXPECT_EQ(mutex.waiting(), 2u);
        cancel_b.emit(asio::cancellation_type::terminal);
        co_await settle();
        EXPECT_TRUE(b_aborted);
        EXPECT_EQ(mutex.waiting(), 1u);
        EXPECT_TRUE(mutex.locked());
        first.release();
        while (!c_done) co_await settle();
    });
    EXPECT_EQ(log, (std::vector<std::string>{"c in", "c out"}));
    EXPECT_FALSE(mutex.locked());
    EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(AsyncMutex, GuardMovesOwnership) {
    AsyncMutex mutex;
    testing::run([&]() -> asio::awaitable<void> {
        AsyncMutex::Guard outer;
        {
            auto inner = co_await mutex.lock();
            outer = std::move(inner);
            EXPECT_FALSE(inner.owns_lock());
        }
        EXPECT_TRUE(mutex.locked());
        EXPECT_TRUE(outer.owns_lock());
        outer = AsyncMutex::Guard();
        EXPECT_FALSE(mutex.locked());
        auto again = co_await mutex.lock();
        EXPECT_TRUE(again.owns_lock());
    });
    EXPECT_FALSE(mutex.locked());
}

}  // namespace
}  // namespace quorlen
