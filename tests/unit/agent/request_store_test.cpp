#include "agent/request_store.hpp"

#include "base/errors.hpp"
#include "support/fake_clock.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

namespace quorlen::agent {
namespace {
namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;

// A store on a fake clock, and work that runs until the test opens its gate.
struct StoreFixture : ::testing::Test {
    asio::io_context ctx;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    MemoryRequests store{300s, clock};
    asio::steady_timer gate{ctx, std::chrono::steady_clock::time_point::max()};
    int runs = 0;

    MemoryRequests::Work gated_work(bj::object result) {
        return [this, result]() -> asio::awaitable<bj::object> {
            ++runs;
            co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return result;
        };
    }

    MemoryRequests::Work failing_work() {
        return [this]() -> asio::awaitable<bj::object> {
            ++runs;
            co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
            throw OperationError("the work failed");
        };
    }

    // Starts execute in the background; its outcome lands in `out` (or `error`).
    struct Call {
        bool done = false;
        std::optional<bj::object> out;
        std::exception_ptr error;
    };
    std::shared_ptr<Call> start(std::string id, bj::value command, MemoryRequests::Work work,
                                asio::cancellation_slot slot = {}) {
        auto call = std::make_shared<Call>();
        asio::co_spawn(ctx, store.execute(std::move(id), std::move(command), std::move(work)),
                       asio::bind_cancellation_slot(slot, [call](std::exception_ptr e, bj::object v) {
                           call->done = true;
                           call->error = e;
                           if (!e) call->out = std::move(v);
                       }));
        return call;
    }

    void settle() { testing::settle(ctx); }
    void open_gate() {
        settle();  // the work must be waiting before the gate opens
        gate.cancel();
        settle();
    }

    // How an execute that need not wait ends: "succeeded" or its failure.
    std::string outcome_of(std::string id, bj::value command) {
        auto call = start(std::move(id), std::move(command), gated_work({}));
        settle();
        EXPECT_TRUE(call->done);
        return testing::failure_of([&] {
            if (call->error) std::rethrow_exception(call->error);
        });
    }
};

bj::value command(bj::object params) { return bj::object{{"method", "tools/call"}, {"params", std::move(params)}}; }

TEST_F(StoreFixture, EqualCommandsShareOneRun) {
    auto first = start("r1", command({{"name", "call_methods"}, {"arguments", {{"a", 1}, {"b", 2}}}}),
                       gated_work({{"answer", 42}}));
    auto second = start("r1", command({{"arguments", {{"b", 2}, {"a", 1}}}, {"name", "call_methods"}}),
                        gated_work({{"answer", 0}}));
    settle();
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    EXPECT_EQ(store.lookup("r1"), (bj::object{{"status", "running"}}));
    EXPECT_TRUE(store.has_running());
    open_gate();
    ASSERT_TRUE(first->done && second->done);
    EXPECT_EQ(*first->out, (bj::object{{"answer", 42}}));
    EXPECT_EQ(*second->out, (bj::object{{"answer", 42}}));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(store.has_running());
    EXPECT_EQ(store.lookup("r1"), (bj::object{{"status", "completed"}, {"result", {{"answer", 42}}}}));
    // A repeat after completion answers from memory.
    auto third = start("r1", command({{"name", "call_methods"}, {"arguments", {{"a", 1}, {"b", 2}}}}), gated_work({}));
    settle();
    EXPECT_EQ(*third->out, (bj::object{{"answer", 42}}));
    EXPECT_EQ(runs, 1);
}

TEST_F(StoreFixture, ADifferentCommandUnderAKnownIdConflicts) {
    start("r1", command({{"n", 1}}), gated_work({}));
    settle();
    EXPECT_EQ(outcome_of("r1", command({{"n", 2}})), "InvalidValue REQUEST_ID_CONFLICT");
    // An integer and the same number with a fraction are different commands.
    EXPECT_EQ(outcome_of("r1", command({{"n", 1.0}})), "InvalidValue REQUEST_ID_CONFLICT");
    open_gate();
    EXPECT_EQ(outcome_of("r1", command({{"n", 2}})), "InvalidValue REQUEST_ID_CONFLICT");
    EXPECT_EQ(runs, 1);
}

TEST_F(StoreFixture, ResultsExpireIntoTombstones) {
    EXPECT_EQ(
        store.lookup("never"),
        (bj::object{{"status", "unknown"}, {"reason", "RESULT_EXPIRED_OR_AGENT_RESTARTED"}, {"replaySafe", false}}));
    start("r1", command({}), gated_work({{"v", 1}}));
    settle();
    clock->advance(1000s);  // time while running does not count
    open_gate();
    clock->advance(299s);
    EXPECT_EQ(store.lookup("r1").at("status"), "completed");
    clock->advance(1s);
    EXPECT_EQ(
        store.lookup("r1"),
        (bj::object{{"status", "unknown"}, {"reason", "RESULT_EXPIRED_OR_AGENT_RESTARTED"}, {"replaySafe", false}}));
    EXPECT_EQ(outcome_of("r1", command({})), "InvalidValue RESULT_EXPIRED_NO_REPLAY");
    EXPECT_EQ(outcome_of("r1", command({{"other", true}})), "InvalidValue REQUEST_ID_CONFLICT");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(store.size(), 1u);
}

TEST_F(StoreFixture, PruneAloneExpiresResults) {
    start("r1", command({}), gated_work({{"v", 1}}));
    open_gate();
    clock->advance(300s);
    store.prune();
    EXPECT_EQ(outcome_of("r1", command({})), "InvalidValue RESULT_EXPIRED_NO_REPLAY");
}

TEST_F(StoreFixture, FailedWorkHasAnUnknownOutcome) {
    auto first = start("r1", command({}), failing_work());
    auto second = start("r1", command({}), failing_work());
    open_gate();
    for (const auto& call : {first, second}) {
        ASSERT_TRUE(call->done);
        ASSERT_TRUE(call->error);
        EXPECT_THROW(std::rethrow_exception(call->error), OperationError);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(store.lookup("r1"),
              (bj::object{{"status", "unknown"}, {"reason", "EXECUTION_OUTCOME_UNKNOWN"}, {"replaySafe", false}}));
}

TEST_F(StoreFixture, ACancelledWaiterLeavesTheWorkRunning) {
    asio::cancellation_signal cancel;
    auto waiter = start("r1", command({}), gated_work({{"v", 7}}), cancel.slot());
    auto other = start("r1", command({}), gated_work({}));
    settle();
    cancel.emit(asio::cancellation_type::terminal);
    settle();
    ASSERT_TRUE(waiter->done);
    EXPECT_TRUE(waiter->error);
    EXPECT_FALSE(other->done);
    EXPECT_TRUE(store.has_running());
    EXPECT_EQ(store.lookup("r1").at("status"), "running");
    open_gate();
    EXPECT_FALSE(store.has_running());
    EXPECT_EQ(*other->out, (bj::object{{"v", 7}}));
    EXPECT_EQ(store.lookup("r1").at("status"), "completed");
}

// The agent ends: the work in flight uses the runtime, so shutdown may return only once the work,
// its own clean-up included, has ended.
TEST_F(StoreFixture, ShutdownCancelsTheWorkAndReturnsOnlyAfterItsCleanUp) {
    bool cleaned = false;
    asio::steady_timer hold(ctx, std::chrono::steady_clock::time_point::max());  // never opened
    MemoryRequests::Work work = [this, &cleaned, &hold]() -> asio::awaitable<bj::object> {
        ++runs;
        co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
        // Cancelled: the clean-up still takes its own waits, as stopping a command does.
        co_await asio::this_coro::throw_if_cancelled(false);
        asio::steady_timer pause(ctx, 20ms);
        co_await pause.async_wait(asio::use_awaitable);
        cleaned = true;
        throw boost::system::system_error(asio::error::operation_aborted);
    };
    auto waiter = start("r1", command({}), std::move(work));
    auto finished = start("r2", command({}), gated_work({{"v", 1}}));
    settle();
    gate.cancel();  // lets r2 finish; r1 waits on
    settle();
    ASSERT_TRUE(finished->done);
    ASSERT_TRUE(store.has_running());

    std::optional<bool> cleaned_when_shut;
    asio::co_spawn(ctx, store.shutdown(), [&](std::exception_ptr e) {
        EXPECT_FALSE(e);
        cleaned_when_shut = cleaned;
    });
    ctx.restart();
    ctx.run_for(10s);  // returns as soon as nothing is left to run
    ASSERT_TRUE(cleaned_when_shut.has_value());
    EXPECT_TRUE(*cleaned_when_shut);
    EXPECT_FALSE(store.has_running());
    ASSERT_TRUE(waiter->done);
    EXPECT_TRUE(waiter->error);
    EXPECT_EQ(store.lookup("r1").at("reason"), "EXECUTION_OUTCOME_UNKNOWN");
    EXPECT_EQ(store.lookup("r2").at("status"), "completed");
}

TEST_F(StoreFixture, CapacityCountsEveryIdEverHeld) {
    MemoryRequests small{300s, clock, 2};
    auto run = [&](std::string id) {
        return testing::failure_of([&] {
            testing::run_on(ctx, [&] {
                return small.execute(id, command({}), []() -> asio::awaitable<bj::object> {
                    co_return bj::object{{"id", 1}};
                });
            });
        });
    };
    EXPECT_EQ(run("a"), "succeeded");
    EXPECT_EQ(run("b"), "succeeded");
    EXPECT_EQ(run("c"), "InvalidValue AGENT_REQUEST_CAPACITY");
    EXPECT_EQ(run("a"), "succeeded");
    EXPECT_EQ(small.lookup("b").at("status"), "completed");
    clock->advance(301s);
    EXPECT_EQ(run("c"), "InvalidValue AGENT_REQUEST_CAPACITY");
    EXPECT_EQ(run("b"), "InvalidValue RESULT_EXPIRED_NO_REPLAY");
    EXPECT_EQ(small.size(), 2u);
}

TEST_F(StoreFixture, NonFiniteCommandsMakeNoEntry) {
    auto call = start("r1", command({{"x", std::numeric_limits<double>::infinity()}}), gated_work({}));
    settle();
    ASSERT_TRUE(call->done);
    EXPECT_THROW(std::rethrow_exception(call->error), InvalidArgument);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace quorlen::agent
