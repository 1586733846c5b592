#include "support/fake_clock.hpp"

#include "base/cancellation.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorlen::testing {

namespace asio = boost::asio;

// A parked wait: its end, and a timer that never expires by itself but is cancelled to wake it.
struct FakeClock::Wait {
    Wait(const asio::any_io_executor& ex, time_point due_at)
        : due(due_at),
          wake(ex, asio::steady_timer::time_point::max()) {}
    time_point due;
    asio::steady_timer wake;
};

asio::awaitable<void> FakeClock::wait(duration d) {
    const std::shared_ptr<State> clock = state_;
    Wait wait(co_await asio::this_coro::executor, clock->now + d);
    clock->waits.push_back(&wait);
    struct Unlist {
        std::shared_ptr<State> clock;
        Wait* wait;
        ~Unlist() { clock->waits.remove(wait); }
    } unlist{clock, &wait};
    while (clock->now < wait.due) {
        co_await wait.wake.async_wait(asio::as_tuple(asio::use_awaitable));
        auto state = co_await asio::this_coro::cancellation_state;
        if (clock->now < wait.due && is_cancelled(state)) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

void FakeClock::advance(duration d) {
    state_->now += d;
    for (Wait* wait : state_->waits) {
        if (wait->due <= state_->now) wait->wake.cancel();
    }
}

}  // namespace quorlen::testing
