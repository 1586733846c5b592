#include "agent/backoff.hpp"

#include "support/fake_clock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorlen::agent {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

std::shared_ptr<testing::FakeClock> fake_clock() { return std::make_shared<testing::FakeClock>(); }

Backoff::Random fixed(double value) {
    return [value] { return value; };
}

double seconds(steady::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(Backoff, WaitsOfConsecutiveQuickFailuresDoubleUpToTheCeiling) {
    const std::vector<std::pair<double, double>> bounds = {{0.5, 1}, {1, 2},   {2, 4},   {4, 8},
                                                           {8, 16},  {16, 32}, {30, 60}, {30, 60}};
    for (double r : {0.0, 0.5, 1.0}) {
        auto time = fake_clock();
        Backoff backoff({}, time, fixed(r));
        for (const auto& [low, high] : bounds) {
            backoff.attempt_started();
            time->advance(2s);  // a quick failure
            const double wait = seconds(backoff.next_wait());
            EXPECT_DOUBLE_EQ(wait, low + (high - low) * r) << "random " << r;
            time->advance(std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(wait)));
        }
    }
}

TEST(Backoff, FiveQuickFailuresThenTheSixthWaitsEightToSixteen) {
    auto time = fake_clock();
    int draws = 0;
    Backoff backoff({}, time, [&] { return ++draws == 5 ? 0.25 : 0.0; });
    steady::duration wait{};
    for (int i = 0; i < 5; ++i) {
        backoff.attempt_started();
        time->advance(100ms);
        wait = backoff.next_wait();
    }
    EXPECT_DOUBLE_EQ(seconds(wait), 10.0);
}

TEST(Backoff, AnAttemptLongerThanThirtySecondsResetsTheDelay) {
    auto time = fake_clock();
    Backoff backoff({}, time, fixed(1.0));
    for (int i = 0; i < 6; ++i) {
        backoff.attempt_started();
        backoff.next_wait();
    }
    EXPECT_EQ(backoff.delay(), 60s);

    backoff.attempt_started();
    time->advance(45s);  // a session that lasted 45 seconds
    EXPECT_DOUBLE_EQ(seconds(backoff.next_wait()), 1.0);
    EXPECT_EQ(backoff.delay(), 2s);

    backoff.attempt_started();
    time->advance(30s);  // exactly 30 seconds is not longer than 30
    EXPECT_DOUBLE_EQ(seconds(backoff.next_wait()), 2.0);
}

TEST(Backoff, OutOfRangeRandomValuesStayInsideTheInterval) {
    auto time = fake_clock();
    Backoff low({}, time, fixed(-3.0));
    Backoff high({}, time, fixed(7.0));
    EXPECT_DOUBLE_EQ(seconds(low.next_wait()), 0.5);
    EXPECT_DOUBLE_EQ(seconds(high.next_wait()), 1.0);
}

TEST(Backoff, TheDefaultSourcesDrawWithinTheBounds) {
    Backoff backoff;
    for (double high : {1.0, 2.0, 4.0, 8.0}) {
        backoff.attempt_started();
        const double wait = seconds(backoff.next_wait());
        EXPECT_GE(wait, high / 2);
        EXPECT_LE(wait, high);
    }
}

}  // namespace
}  // namespace quorlen::agent
