#include "support/fake_clock.hpp"
#include "support/test_support.hpp"
#include "update/state_folder.hpp"
#include "update/update_loop.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace quorlen::update {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;
using testing::FakeClock;

class FakeTarget : public UpdateTarget {
public:
    bool busy() override { return busy_now; }
    boost::asio::awaitable<bool> request_update_shutdown() override {
        ++requests;
        co_return requests >= grant_on;
    }
    bool busy_now = false;
    int requests = 0;
    int grant_on = 1;
};

// The loop on a fake clock whose wall time starts at 1,000,000 s; staging is counted and answered
// as the test says.
struct LoopFixture {
    boost::asio::io_context ctx;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    testing::TempDir state;
    FakeTarget target;
    std::atomic<int> stages{0};
    std::function<bj::object()> stage_answer = [] { return bj::object{{"staged", false}}; };
    testing::Spawned<void> loop;

    std::int64_t wall() const {
        return 1000000 + std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count();
    }
    void start(std::string platform_name = "linux") {
        LoopSettings settings;
        settings.clock = clock;
        settings.now = [this] { return wall(); };
        settings.platform_name = std::move(platform_name);
        settings.stage = [this](const fs::path&, const std::string& gateway) {
            EXPECT_EQ(gateway, "https://gw.example");
            ++stages;
            return stage_answer();
        };
        testing::spawn_into(ctx, auto_update_loop(target, state.path(), "https://gw.example", std::move(settings)),
                            loop);
        testing::settle(ctx);
    }
    // Moves the fake time on and lets the loop run what came due (staging and the due check run
    // on the worker pool, so wait until the loop parks on the clock again).
    void advance(Clock::duration d) {
        clock->advance(d);
        testing::settle(ctx);
        testing::drive(ctx, [this] { return loop.done || clock->waiting() == 1; }, 5s);
    }
};

TEST(UpdateLoop, ChecksFiveMinutesAfterStartThenEverySixHoursAndNeverWhileBusy) {
    LoopFixture f;
    f.target.busy_now = true;
    f.start();
    f.advance(299s);
    f.advance(1s);
    EXPECT_EQ(f.stages, 0) << "staged while a request was running";
    f.target.busy_now = false;
    f.advance(60s);
    EXPECT_EQ(f.stages, 1);
    // A failed or empty staging waits six hours, whatever check_due says.
    f.advance(21599s);
    EXPECT_EQ(f.stages, 1);
    f.stage_answer = []() -> bj::object { throw std::runtime_error("gateway down"); };
    f.advance(1s);
    EXPECT_EQ(f.stages, 2);
    // A check recorded meanwhile (by the update action, say) postpones the next one.
    write_state_file(update_folder(f.state.path()) / "check.json", bj::object{{"checked_at", f.wall() + 21600}});
    f.advance(21600s);
    EXPECT_EQ(f.stages, 2);
    f.advance(21540s);
    EXPECT_EQ(f.stages, 2);
    f.advance(60s);
    EXPECT_EQ(f.stages, 3);
    EXPECT_FALSE(f.loop.done);
    f.loop.cancel();
    testing::settle(f.ctx);
    EXPECT_TRUE(f.loop.done);
}

TEST(UpdateLoop, AStagedUpdateAsksForTheShutdownEveryTwoSecondsUntilGranted) {
    LoopFixture f;
    f.stage_answer = [] { return bj::object{{"staged", true}}; };
    f.target.grant_on = 3;
    f.start();
    f.advance(300s);
    EXPECT_EQ(f.target.requests, 1);
    f.advance(1s);
    EXPECT_EQ(f.target.requests, 1);
    f.advance(1s);
    EXPECT_EQ(f.target.requests, 2);
    f.advance(2s);
    EXPECT_EQ(f.target.requests, 3);
    EXPECT_TRUE(f.loop.done);
    EXPECT_FALSE(f.loop.error);
    EXPECT_EQ(f.stages, 1);
}

TEST(UpdateLoop, EndsAtOnceWhereUpdatesAreNotAutomatic) {
    LoopFixture f;
    f.start("darwin");
    EXPECT_TRUE(f.loop.done);
    EXPECT_EQ(f.clock->waiting(), 0U);
}

TEST(CheckDue, CountsSixHoursFromTheLastRecordedCheck) {
    testing::TempDir state;
    EXPECT_TRUE(check_due(state.path(), 100));
    const fs::path check = update_folder(state.path()) / "check.json";
    write_state_file(check, bj::object{{"checked_at", "yesterday"}});
    EXPECT_TRUE(check_due(state.path(), 100));
    write_state_file(check, bj::object{{"checked_at", 1000}});
    EXPECT_FALSE(check_due(state.path(), 1000 + 21599));
    EXPECT_TRUE(check_due(state.path(), 1000 + 21600));
}

}  // namespace
}  // namespace quorlen::update
