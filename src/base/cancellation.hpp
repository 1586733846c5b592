// Telling a cancellation apart from a failure, for coroutines on an event loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>

#include <exception>

namespace quorlen {

// Whether a coroutine has been asked to stop: its cancellation state records a cancellation of
// any type. Reads it without throwing (bind the state to a local first: g++ 12 miscompiles some
// co_await expressions inside a condition):
//   auto state = co_await boost::asio::this_coro::cancellation_state;
//   if (is_cancelled(state)) ...
bool is_cancelled(const boost::asio::cancellation_state& state);

// The same check awaited: `co_await is_cancelled()`. Like every co_await in a coroutine whose
// throw_if_cancelled is on (the default), awaiting it once cancelled throws operation_aborted
// instead of returning true; it returns true only where throw_if_cancelled is off.
boost::asio::awaitable<bool> is_cancelled();

// Whether `failure` is the end of a cancelled operation (operation_aborted) rather than a fault.
bool is_cancellation(const std::exception_ptr& failure);

}  // namespace quorlen
