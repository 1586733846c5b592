#include "base/event.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <functional>
#include <string>

namespace asio = boost::asio;

namespace quorlen {
namespace {

enum class Outcome { waiting, returned, aborted };

struct Waiter {
    Outcome outcome = Outcome::waiting;
    asio::cancellation_signal cancel;
};

struct Case {
    std::string name;
    std::function<void(Event&)> before;           // before the waiters start
    std::function<void(Event&, Waiter&)> during;  // while they wait (the second waiter is left alone)
    Outcome first;
    Outcome second;
    bool set_after;
};

TEST(Event, WakesWaitersAsSetResetNotifyAndCancellationSay) {
    const auto nothing = [](Event&) {};
    const auto left_alone = [](Event&, Waiter&) {};
    const auto cancel_first = [](Event&, Waiter& w) { w.cancel.emit(asio::cancellation_type::terminal); };
    const Case cases[] = {
        {"set before waiting", [](Event& e) { e.set(); }, left_alone, Outcome::returned, Outcome::returned, true},
        {"set while waiting", nothing, [](Event& e, Waiter&) { e.set(); }, Outcome::returned, Outcome::returned, true},
        {"notify while waiting", nothing, [](Event& e, Waiter&) { e.notify(); }, Outcome::returned, Outcome::returned,
         false},
        {"notify before waiting", [](Event& e) { e.notify(); }, left_alone, Outcome::waiting, Outcome::waiting, false},
        {"set then reset before waiting",
         [](Event& e) {
             e.set();
             e.reset();
         },
         left_alone, Outcome::waiting, Outcome::waiting, false},
        {"set then reset while waiting", nothing,
         [](Event& e, Waiter&) {
             e.set();
             e.reset();
         },
         Outcome::returned, Outcome::returned, false},
        {"waiter cancelled", nothing, cancel_first, Outcome::aborted, Outcome::waiting, false},
        {"set and waiter cancelled at once", nothing,
         [](Event& e, Waiter& w) {
             e.set();
             w.cancel.emit(asio::cancellation_type::terminal);
         },
         Outcome::returned, Outcome::returned, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context ctx;
        Event event(ctx.get_executor());
        std::array<Waiter, 2> waiters;
        c.before(event);
        for (auto& w : waiters) {
            asio::co_spawn(ctx, event.wait(), asio::bind_cancellation_slot(w.cancel.slot(), [&w](std::exception_ptr e) {
                               w.outcome = e ? Outcome::aborted : Outcome::returned;
                           }));
        }
        ctx.poll();
        c.during(event, waiters[0]);
        ctx.poll();
        EXPECT_EQ(waiters[0].outcome, c.first);
        EXPECT_EQ(waiters[1].outcome, c.second);
        EXPECT_EQ(event.is_set(), c.set_after);
        // Nothing may be left suspended on the event when it goes.
        for (auto& w : waiters) w.cancel.emit(asio::cancellation_type::terminal);
        ctx.poll();
    }
}

}  // namespace
}  // namespace quorlen
