#include "base/event.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorlen {

namespace asio = boost::asio;

Event::Event(const asio::any_io_executor& loop) : timer_(loop, asio::steady_timer::time_point::max()) {}

void Event::set() {
    set_ = true;
    notify();
}

void Event::notify() {
    ++wakes_;
    timer_.cancel();
}

asio::awaitable<void> Event::wait() {
    if (set_) co_return;
    const auto wakes = wakes_;
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    // The timer never expires, so an end without a wake-up is the waiter's own cancellation.
    if (wakes_ == wakes) throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace quorlen
