#include "base/task_group.hpp"
#include "base/cancellation.hpp"
#include "base/log.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace quorlen {
namespace {

// Lets every ready coroutine on the loop run once or more.
void settle(asio::io_context& ctx) {
    for (int i = 0; i < 10; ++i) ctx.poll();
}

// Sleeps until cancelled (bounded, so a lost cancellation shows as a long test, not a hang).
asio::awaitable<void> sleep_long() {
    asio::steady_timer timer(co_await asio::this_coro::executor, 30s);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> finish() { co_return; }

asio::awaitable<void> fail() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("the task broke");
}

// Sleeps, and once cancelled fails with something other than operation_aborted.
asio::awaitable<void> fail_when_cancelled() {
    asio::steady_timer timer(co_await asio::this_coro::executor, 30s);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) throw std::logic_error("stopped half way");
}

// Captures what the group logs while it exists.
struct LogCapture {
    LogCapture() {
        log::set_sink([this](std::string_view channel, log::Level, std::string_view text) {
            lines.push_back(std::string(channel) + ": " + std::string(text));
        });
    }
    ~LogCapture() { log::set_sink({}); }
    std::vector<std::string> lines;
};

TEST(TaskGroup, CancelsOneTaskOrAllAndWaitsForThem) {
    asio::io_context ctx;
    TaskGroup group(ctx.get_executor());
    const auto first = group.spawn(sleep_long());
    group.spawn(sleep_long());
    group.spawn(finish());
    settle(ctx);
    EXPECT_EQ(group.size(), 2u);
    group.cancel(first);
    settle(ctx);
    EXPECT_EQ(group.size(), 1u);
    group.cancel(first);  // already ended: nothing happens
    bool waited = false;
    asio::co_spawn(ctx, group.wait_all(), [&](std::exception_ptr e) {
        EXPECT_FALSE(e);
        waited = true;
    });
    settle(ctx);
    EXPECT_FALSE(waited);
    group.cancel_all();
    settle(ctx);
    EXPECT_EQ(group.size(), 0u);
    EXPECT_TRUE(waited);
}

TEST(TaskGroup, CallsItsHookAfterEachTaskHasLeft) {
    asio::io_context ctx;
    std::vector<std::size_t> sizes;
    TaskGroup* observed = nullptr;
    TaskGroup group(ctx.get_executor(), [&] { sizes.push_back(observed->size()); });
    observed = &group;
    group.spawn(finish());
    group.spawn(sleep_long());
    settle(ctx);
    group.cancel_all();
    settle(ctx);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 0}));
}

// A waiter that turned throw_if_cancelled off goes on waiting when cancelled (the connector waits
// for its reply tasks that way); otherwise the wait ends with operation_aborted.
asio::awaitable<void> wait_all_while_cancelled(TaskGroup& group, bool keep_waiting) {
    co_await asio::this_coro::throw_if_cancelled(!keep_waiting);
    co_await group.wait_all();
}

TEST(TaskGroup, CancelledWaiterThrowsOrKeepsWaitingAsItsCoroutineSays) {
    for (const bool keep_waiting : {false, true}) {
        SCOPED_TRACE(keep_waiting ? "throw_if_cancelled off" : "throw_if_cancelled on");
        asio::io_context ctx;
        TaskGroup group(ctx.get_executor());
        group.spawn(sleep_long());
        asio::cancellation_signal cancel;
        bool done = false;
        bool aborted = false;
        asio::co_spawn(ctx, wait_all_while_cancelled(group, keep_waiting),
                       asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                           done = true;
                           aborted = is_cancellation(e);
                       }));
        settle(ctx);
        cancel.emit(asio::cancellation_type::terminal);
        settle(ctx);
        EXPECT_EQ(done, !keep_waiting);
        EXPECT_EQ(aborted, !keep_waiting);
        group.cancel_all();
        settle(ctx);
        EXPECT_TRUE(done);
    }
}

TEST(TaskGroup, LogsOnlyFaults) {
    struct Case {
        std::string name;
        asio::awaitable<void> (*task)();
        bool cancel;
    };
    const Case cases[] = {
        {"finishes", finish, false},
        {"cancelled", sleep_long, true},
        {"fails once cancelled", fail_when_cancelled, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        asio::io_context ctx;
        TaskGroup group(ctx.get_executor());
        group.spawn(c.task());
        settle(ctx);
        if (c.cancel) group.cancel_all();
        settle(ctx);
        EXPECT_EQ(group.size(), 0u);
        EXPECT_TRUE(log.lines.empty());
    }
}

void run_failing_task(std::vector<std::string>& lines) {
    LogCapture log;
    asio::io_context ctx;
    TaskGroup group(ctx.get_executor());
    group.spawn(fail());
    settle(ctx);
    lines = log.lines;
}

TEST(TaskGroup, LogsATaskThatEndsWithAFaultAndStopsADebugBuild) {
    std::vector<std::string> lines;
    EXPECT_DEBUG_DEATH(run_failing_task(lines), "ended with a fault");
#ifdef NDEBUG
    // The kind only: a message may name what the task worked on.
    EXPECT_EQ(lines, (std::vector<std::string>{"tasks: A task ended with std::runtime_error."}));
#endif
}

TEST(Cancellation, TellsACancellationFromAFault) {
    EXPECT_FALSE(is_cancellation(nullptr));
    EXPECT_TRUE(is_cancellation(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted))));
    EXPECT_FALSE(is_cancellation(std::make_exception_ptr(boost::system::system_error(asio::error::eof))));
    EXPECT_FALSE(is_cancellation(std::make_exception_ptr(std::runtime_error("operation aborted"))));
}

}  // namespace
}  // namespace quorlen
