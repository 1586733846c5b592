// offload_until_cancelled: the result or the exception of the job, and a cancellation that ends
// the await at once, runs its hook, and leaves the job to finish on its own.
#include "base/offload.hpp"
#include "base/cancellation.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace quorlen::testing {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<int> wait_for_job(std::shared_future<void> go, std::shared_ptr<std::atomic<int>> hook_calls,
                                         std::shared_ptr<std::atomic<bool>> finished) {
    auto job = [go, finished] {
        go.wait();
        finished->store(true);
        return 7;
    };
    std::function<void()> on_cancel = [hook_calls] { ++*hook_calls; };
    co_return co_await offload_until_cancelled(std::move(job), std::move(on_cancel));
}

boost::asio::awaitable<int> failing_job() {
    auto job = []() -> int { throw std::runtime_error("job failed"); };
    co_return co_await offload_until_cancelled(std::move(job), nullptr);
}

TEST(OffloadUntilCancelled, ReturnsTheJobsOutcome) {
    std::promise<void> go;
    go.set_value();
    auto hook = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(run([&] { return wait_for_job(go.get_future().share(), hook, finished); }), 7);
    EXPECT_EQ(hook->load(), 0);
    EXPECT_THROW(run([] { return failing_job(); }), std::runtime_error);
}

TEST(OffloadUntilCancelled, CancellationEndsTheAwaitAndLeavesTheJobRunning) {
    std::promise<void> go;
    auto hook = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    boost::asio::io_context loop;
    Spawned<int> call;
    spawn_into(loop, wait_for_job(go.get_future().share(), hook, finished), call);
    settle(loop);
    EXPECT_FALSE(call.done);
    call.cancel();
    ASSERT_TRUE(drive(
        loop, [&] { return call.done; }, 5s));
    EXPECT_TRUE(is_cancellation(call.error));
    EXPECT_EQ(hook->load(), 1);
    EXPECT_FALSE(finished->load());
    go.set_value();
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!finished->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace quorlen::testing
