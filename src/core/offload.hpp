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

template <class F>
auto offload(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto loop = co_await boost::asio::this_coro::executor;
    // Hop to the pool, run, hop back: co_spawn on the pool completes through the loop executor.
    co_return co_await boost::asio::co_spawn(
        worker_pool().get_executor(),
        [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return fn(); },
        boost::asio::bind_executor(loop, boost::asio::use_awaitable));
}

}  // namespace quorlen
