// Moves blocking work off the event loop: the function runs on the worker pool and the awaiting
// coroutine resumes on its own executor with the result or the exception.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorlen {

// The process's worker pool (created on first use, a few threads).
boost::asio::thread_pool& worker_pool();

namespace detail {

// A plain coroutine function rather than a capturing lambda coroutine: with g++ 12 the closure
// that co_spawn moves into its frame was destroyed twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> call_here(F fn) {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        fn();
        co_return;
    } else {
        co_return fn();
    }
}

}  // namespace detail

// Pass a named function object (`auto job = [...] {...}; co_await offload(std::move(job));`):
// g++ 12 destroys a lambda or aggregate temporary written inside a co_await expression twice.
template <class F>
auto offload(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    // use_awaitable completes through the awaiting coroutine's own executor, so the caller
    // resumes on its loop without binding that executor by hand.
    co_return co_await boost::asio::co_spawn(worker_pool().get_executor(), detail::call_here(std::move(fn)),
                                             boost::asio::use_awaitable);
}

}  // namespace quorlen
