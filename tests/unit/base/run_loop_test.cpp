#include "base/run_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <thread>

namespace asio = boost::asio;

namespace quorlen {
namespace {

// Work that comes from another thread long after the linger has run out still runs (the loop slept
// and was woken), the loop returns once it is out of work, and a stop ends it with work pending.
TEST(RunLingering, RunsLateWorkReturnsWhenOutOfWorkAndStops) {
    asio::io_context loop;
    int ran = 0;
    auto guard = asio::make_work_guard(loop);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        asio::post(loop, [&] {
            ++ran;
            asio::post(loop, [&] { ++ran; });  // follow-up work in the same burst
            guard.reset();
        });
    });
    run_lingering(loop, std::chrono::microseconds(50));
    late.join();
    EXPECT_EQ(ran, 2);

    asio::io_context stopped;
    auto held = asio::make_work_guard(stopped);
    asio::post(stopped, [&] { stopped.stop(); });
    run_lingering(stopped, std::chrono::microseconds(50));  // returns although the guard still holds work
    EXPECT_TRUE(stopped.stopped());
}

}  // namespace
}  // namespace quorlen
