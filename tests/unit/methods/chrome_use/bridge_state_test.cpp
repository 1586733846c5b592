// The bridge's rules on its own API with a clock that moves only when the test moves it:
// claim-once, never replay, cancellation, expiry, browser listing and closing.
#include "bridge_support.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quorlen::testing {
namespace {

using methods::chrome_use::BridgeOptions;
using methods::chrome_use::BridgeRefusal;
using methods::chrome_use::BrowserBridge;
using methods::chrome_use::random_uuid;
using namespace std::chrono_literals;

class BridgeState : public ::testing::Test {
protected:
    BridgeState() : bridge(kToken, options(clock)) {}
    static BridgeOptions options(const std::shared_ptr<ManualBridgeClock>& c) {
        BridgeOptions o;
        o.port = 0;
        o.poll_wait = 0ms;  // polls answer at once unless a test asks for a wait
        o.clock = c;
        return o;
    }

    bj::object poll(const std::string& browser, bool enabled = true) {
        return bridge.exchange({{"action", "poll"}, {"browserId", browser}, {"enabled", enabled}}).second;
    }
    bj::object message(const char* action, const std::string& browser, const std::string& id) {
        return {{"action", action}, {"browserId", browser}, {"id", id}, {"epoch", bridge.epoch()}};
    }
    bj::value claim(const std::string& browser, const std::string& id) {
        return bridge.exchange(message("claim", browser, id)).second.at("command");
    }
    int post_result(const std::string& browser, const std::string& id, bj::object result) {
        auto m = message("result", browser, id);
        m["result"] = std::move(result);
        return bridge.exchange(m).first;
    }
    // Dispatches on a thread of its own; the outcome arrives through the future.
    std::future<bj::object> dispatch(const std::string& id, double timeout = 10.0, const std::string& browser = {}) {
        bj::object args{{"action", "click"}, {"_rpcId", id}, {"timeoutSeconds", timeout}};
        if (!browser.empty()) args["browserId"] = browser;
        return run([this, args] { return bridge.execute(args); });
    }
    // Runs `fn` on a thread that the fixture joins after closing the bridge, so a failing test
    // never waits for a dispatch that the clock would have to end.
    template <class F>
    std::future<bj::object> run(F fn) {
        auto task = std::make_shared<std::packaged_task<bj::object()>>(std::move(fn));
        auto future = task->get_future();
        threads.emplace_back([task] { (*task)(); });
        return future;
    }
    void TearDown() override {
        bridge.close();
        for (auto& t : threads) t.join();
    }
    // Waits (bounded) until `id` is ready for `browser`.
    void wait_ready(const std::string& browser, const std::string& id) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            const auto reply = poll(browser);
            for (const auto& ready : reply.at("requests").as_array())
                if (ready.as_string() == id) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "request never became ready";
    }

    std::shared_ptr<ManualBridgeClock> clock = std::make_shared<ManualBridgeClock>();
    BrowserBridge bridge;
    const std::string me = random_uuid();
    std::vector<std::thread> threads;
};

std::string message_of(const bj::object& outcome) { return std::string(outcome.at("error").at("message").as_string()); }

TEST_F(BridgeState, ExpiryReportsClaimedCommandsAsUnconfirmedAndRefusesLateResults) {
    poll(me);
    const auto claimed_id = random_uuid();
    const auto unclaimed_id = random_uuid();
    auto claimed = dispatch(claimed_id, 10.0);
    wait_ready(me, claimed_id);
    auto unclaimed = dispatch(unclaimed_id, 10.0);
    wait_ready(me, unclaimed_id);
    ASSERT_TRUE(claim(me, claimed_id).is_object());
    EXPECT_EQ(claimed.wait_for(50ms), std::future_status::timeout);

    clock->advance(10s);
    const auto first = claimed.get();
    EXPECT_EQ(error_code(first), "BROWSER_RESULT_UNCONFIRMED");
    EXPECT_EQ(message_of(first), "The request expired. Inspect the existing tab before repeating dispatched input.");
    const auto second = unclaimed.get();
    EXPECT_EQ(error_code(second), "BROWSER_NOT_DISPATCHED");
    EXPECT_EQ(message_of(second), message_of(first));
    // The me finishes late: refused, and nothing is handed out again.
    EXPECT_EQ(post_result(me, claimed_id, {{"value", true}}), 409);
    EXPECT_TRUE(claim(me, unclaimed_id).is_null());
    EXPECT_TRUE(poll(me).at("requests").as_array().empty());
}

TEST_F(BridgeState, AnExpiredButStillRegisteredRequestIsNotHandedOut) {
    // Between its deadline and its dispatcher's return, a request is neither claimable nor ready.
    poll(me);
    const auto id = random_uuid();
    bj::object args{{"action", "click"}, {"_rpcId", id}, {"timeoutSeconds", 5.0}};
    auto outcome = run([&] { return bridge.execute(args); });
    wait_ready(me, id);
    clock->advance(5s);
    EXPECT_TRUE(claim(me, id).is_null());
    EXPECT_EQ(error_code(outcome.get()), "BROWSER_NOT_DISPATCHED");
}

TEST_F(BridgeState, DuplicateAndCancelledIdsAreNeverReplayed) {
    poll(me);
    const auto id = random_uuid();
    auto first = dispatch(id);
    wait_ready(me, id);
    const auto duplicate = bridge.execute({{"action", "click"}, {"_rpcId", id}});
    EXPECT_EQ(error_code(duplicate), "BROWSER_DUPLICATE_REQUEST");
    EXPECT_EQ(message_of(duplicate), "This RPC is already pending; it was not replayed.");
    // The first is undisturbed: still ready, claimable once, and answered.
    const auto command = claim(me, id);
    ASSERT_TRUE(command.is_object());
    EXPECT_EQ(command.at("action"), "click");
    EXPECT_EQ(post_result(me, id, {{"value", "done"}}), 200);
    EXPECT_EQ(first.get().at("value"), "done");

    // A claimed request cancelled: dispatched, unconfirmed, and its id stays refused.
    const auto claimed_id = random_uuid();
    auto claimed = dispatch(claimed_id);
    wait_ready(me, claimed_id);
    claim(me, claimed_id);
    EXPECT_EQ(bridge.cancel(bj::value(claimed_id)), (bj::object{{"cancelled", true}, {"dispatched", true}}));
    const auto cut = claimed.get();
    EXPECT_EQ(error_code(cut), "BROWSER_RESULT_UNCONFIRMED");
    EXPECT_EQ(message_of(cut), "Request cancelled. Earlier input may have completed; inspect before repeating.");
    EXPECT_EQ(error_code(bridge.execute({{"action", "click"}, {"_rpcId", claimed_id}})), "BROWSER_CANCELLED");

    // An unclaimed request cancelled.
    const auto open_id = random_uuid();
    auto open = dispatch(open_id);
    wait_ready(me, open_id);
    EXPECT_EQ(bridge.cancel(bj::value(open_id)).at("dispatched"), false);
    EXPECT_EQ(error_code(open.get()), "BROWSER_CANCELLED");
    EXPECT_TRUE(claim(me, open_id).is_null());

    // Cancelled before its dispatch arrives: refused for 300 seconds, then a new dispatch may use it.
    const auto early = random_uuid();
    EXPECT_EQ(bridge.cancel(bj::value(early)).at("dispatched"), false);
    clock->advance(299s);
    poll(me);
    const auto refused = bridge.execute({{"action", "click"}, {"_rpcId", early}});
    EXPECT_EQ(error_code(refused), "BROWSER_CANCELLED");
    EXPECT_EQ(message_of(refused), "Cancelled before dispatch.");
    clock->advance(1s);
    poll(me);
    auto later = dispatch(early);
    wait_ready(me, early);
    bridge.cancel(bj::value(early));
    later.get();

    EXPECT_THROW(bridge.cancel(bj::value("{" + early + "}")), BridgeRefusal);
    EXPECT_THROW(bridge.cancel(bj::value(42)), BridgeRefusal);
}

TEST_F(BridgeState, ClaimsNeedThisBridgesEpochAndTheOwningBrowser) {
    poll(me);
    const std::string other = random_uuid();
    poll(other);
    const auto id = random_uuid();
    auto outcome = dispatch(id, 10.0, me);
    wait_ready(me, id);
    auto stale = message("claim", me, id);
    stale["epoch"] = random_uuid();  // an earlier bridge's
    EXPECT_TRUE(bridge.exchange(stale).second.at("command").is_null());
    EXPECT_TRUE(claim(other, id).is_null());
    EXPECT_TRUE(poll(other).at("requests").as_array().empty());
    EXPECT_EQ(bridge.exchange(message("check", me, id)).second.at("allowed"), false);  // not claimed yet
    ASSERT_TRUE(claim(me, id).is_object());
    auto stale_result = message("result", me, id);
    stale_result["epoch"] = random_uuid();
    stale_result["result"] = bj::object{{"value", 1}};
    EXPECT_EQ(bridge.exchange(stale_result).first, 409);
    EXPECT_EQ(post_result(me, id, {{"error", {{"code", "BROWSER_TAB_CLOSED"}, {"message", "gone"}}}}), 200);
    EXPECT_EQ(error_code(outcome.get()), "BROWSER_TAB_CLOSED");
}

TEST_F(BridgeState, ChoosesTheBrowserOrSaysWhyNot) {
    const auto outcome = [&](bj::object args) { return bridge.execute(args); };
    EXPECT_EQ(message_of(outcome({{"action", "tabs"}})), "Load the generated Chrome extension, then call status.");
    poll(me, false);
    EXPECT_EQ(error_code(outcome({{"action", "tabs"}})), "BROWSER_PERMISSION");
    // The timeout is checked once a me is chosen.
    EXPECT_EQ(error_code(outcome({{"action", "tabs"}, {"timeoutSeconds", -1}})), "BROWSER_PERMISSION");
    poll(me, true);
    EXPECT_THROW(outcome({{"action", "tabs"}, {"timeoutSeconds", "5"}}), BridgeRefusal);
    EXPECT_THROW(outcome({{"action", "tabs"}, {"browserId", me}, {"timeoutSeconds", 0}}), BridgeRefusal);
    const std::string other = random_uuid();
    poll(other);
    EXPECT_EQ(error_code(outcome({{"action", "tabs"}})), "BROWSER_REQUIRED");
    EXPECT_EQ(message_of(outcome({{"action", "tabs"}, {"browserId", random_uuid()}})),
              "This browser incarnation is offline; inspect status again.");
    EXPECT_EQ(error_code(outcome({{"action", "click"}, {"tabId", "7"}})), "BROWSER_TAB_INVALID");
    EXPECT_EQ(error_code(outcome({{"action", "click"}, {"tabId", me + ":x"}})), "BROWSER_TAB_INVALID");
    EXPECT_EQ(error_code(outcome({{"action", "click"}, {"tabId", me + ":1"}, {"browserId", other}})),
              "BROWSER_TARGET_MISMATCH");
    EXPECT_THROW(outcome({{"action", "tabs"}, {"_rpcId", "not-a-uuid"}}), BridgeRefusal);
    // The tab names the me; it is listed and enabled, so the command goes out.
    const auto id = random_uuid();
    auto routed = run([&] {
        return bridge.execute({{"action", "click"}, {"tabId", other + ":1"}, {"_rpcId", id}, {"timeoutSeconds", 1.0}});
    });
    wait_ready(other, id);
    clock->advance(1s);
    EXPECT_EQ(error_code(routed.get()), "BROWSER_NOT_DISPATCHED");
}

TEST_F(BridgeState, ListsRecentAndBusyBrowsersAndForgetsOldOnes) {
    const std::string idle = random_uuid();
    poll(idle);
    poll(me);
    const auto id = random_uuid();
    auto outcome = dispatch(id, 1000.0, me);
    wait_ready(me, id);
    claim(me, id);
    clock->advance(80s);
    auto listed = bridge.browsers();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id").as_string(), me);
    EXPECT_EQ(listed[0].at("busy"), true);
    EXPECT_EQ(listed[0].at("name"), "Chrome");
    // Past 300 seconds a poll of any me forgets the silent one; a new poll lists it again.
    clock->advance(220s);
    const std::string newcomer = random_uuid();
    poll(newcomer);
    poll(idle);
    listed = bridge.browsers();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("id").as_string(), newcomer);  // the idle one lost its place
    EXPECT_EQ(listed[1].at("id").as_string(), idle);
    bridge.cancel(bj::value(id));
    outcome.get();
}

TEST(BridgePoll, WaitsForWorkAndCloseEndsEveryWait) {
    BridgeOptions options;
    options.port = 0;
    options.poll_wait = 10s;
    BrowserBridge bridge(kToken, options);
    const auto browser = random_uuid();
    const auto poll = [&](bool enabled) {
        return bridge.exchange({{"action", "poll"}, {"browserId", browser}, {"enabled", enabled}}).second;
    };
    // Not enabled: an answer at once, empty.
    auto disabled = std::async(std::launch::async, [&] { return poll(false); });
    ASSERT_EQ(disabled.wait_for(5s), std::future_status::ready);
    // A waiting poll takes a command dispatched while it waits.
    auto waiting = std::async(std::launch::async, [&] { return poll(true); });
    std::this_thread::sleep_for(50ms);
    const auto id = random_uuid();
    auto outcome = std::async(std::launch::async, [&] {
        return bridge.execute({{"action", "tabs"}, {"_rpcId", id}, {"browserId", browser}});
    });
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get().at("requests"), (bj::array{bj::value(id)}));
    // Closing answers the dispatch and a waiting poll at once.
    bridge.exchange({{"action", "claim"}, {"browserId", browser}, {"id", id}, {"epoch", bridge.epoch()}});
    const auto other = random_uuid();
    auto second_poll = std::async(std::launch::async, [&] {
        return bridge.exchange({{"action", "poll"}, {"browserId", other}, {"enabled", true}}).second;
    });
    std::this_thread::sleep_for(50ms);
    bridge.close();
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    const auto stopped = outcome.get();
    EXPECT_EQ(error_code(stopped), "BROWSER_RESULT_UNCONFIRMED");
    EXPECT_EQ(message_of(stopped), "Bridge stopped. Inspect before repeating any input.");
    ASSERT_EQ(second_poll.wait_for(5s), std::future_status::ready);
    const auto after = bridge.execute({{"action", "tabs"}, {"browserId", browser}});
    EXPECT_EQ(message_of(after), "Bridge is stopped.");
}

TEST(BridgeSetup, RefusesShortTokensAndDrawsAnEpoch) {
    BridgeOptions options;
    options.port = 0;
    EXPECT_EQ(failure_of([&] { BrowserBridge b(std::string(31, 't'), options); }),
              "InvalidArgument: A browser pairing credential of at least 32 characters is required");
    BrowserBridge bridge(std::string(32, 't'), options);
    EXPECT_TRUE(methods::chrome_use::valid_uuid(bridge.epoch()));
    EXPECT_EQ(bridge.epoch()[14], '4');
    EXPECT_EQ(bridge.url(), "http://127.0.0.1:" + std::to_string(bridge.port()));
    BrowserBridge other(std::string(32, 't'), options);
    EXPECT_NE(other.epoch(), bridge.epoch());
}

TEST(BridgeIds, UuidAndTabForms) {
    using methods::chrome_use::tab_browser;
    using methods::chrome_use::valid_uuid;
    EXPECT_TRUE(valid_uuid("123e4567-E89B-12d3-a456-426614174000"));
    for (const char* bad : {"123e4567e89b12d3a456426614174000", "{123e4567-e89b-12d3-a456-426614174000}",
                            "urn:uuid:123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-42661417400g",
                            "123e4567-e89b-12d3-a456-4266141740000", ""})
        EXPECT_FALSE(valid_uuid(bad)) << bad;
    EXPECT_EQ(tab_browser("123e4567-e89b-12d3-a456-426614174000:12").value_or(""),
              "123e4567-e89b-12d3-a456-426614174000");
    for (const char* bad : {"123e4567-e89b-12d3-a456-426614174000:", "123e4567-e89b-12d3-a456-426614174000:-1",
                            "123e4567-e89b-12d3-a456-426614174000", "----------------------------------- :1"})
        EXPECT_FALSE(tab_browser(bad)) << bad;
}

}  // namespace
}  // namespace quorlen::testing
