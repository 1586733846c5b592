// Calls from several worker threads: a long wait holds the desktop, while state reports and lease
// operations are still answered and a screenshot waits for the desktop to be free.
#include "fake_desktop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace quorlen::testing {
namespace {

TEST(ComputerUseConcurrency, AWaitHoldsTheDesktopButNotTheReports) {
    FakeSetup f;
    std::promise<void> asleep;
    std::promise<void> wake;
    auto woken = wake.get_future().share();
    std::mutex order_mutex;
    std::vector<std::string> order;
    const auto note = [&](const std::string& what) {
        std::lock_guard lock(order_mutex);
        order.push_back(what);
    };
    f.natives->sleep = [&, woken](double) {
        asleep.set_value();
        // Bounded: a broken lock order must fail the test, not hang it.
        EXPECT_EQ(woken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        note("wait ends");
    };
    auto grab = f.natives->grab;
    f.natives->grab = [&, grab] {
        note("capture");
        return grab();
    };

    std::thread waiter([&] { f.run(R"({"action": "wait", "durationMs": 60000, "observeAfter": false})"); });
    ASSERT_EQ(asleep.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    // Answered while the wait holds the action lock.
    EXPECT_EQ(f.run(R"({"action": "state"})").at("value").at("action"), "state");
    EXPECT_EQ(f.run(R"({"action": "control", "controlAction": "acquire"})").at("value").at("held"), true);

    std::atomic<bool> shot{false};
    std::thread looker([&] {
        f.run(R"({"action": "screenshot"})");
        shot = true;
    });
    // Give the screenshot every chance to overtake the wait; it must not.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(shot.load());
    wake.set_value();
    waiter.join();
    looker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"wait ends", "capture"}));
}

}  // namespace
}  // namespace quorlen::testing
