// Moves blocking work off the event loop: the function runs on the worker pool and the awaiting
// coroutine resumes on its own executor with the result or the exception.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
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

// Pass a named function object (`auto job = [...] {...}; co_await offload(std::move(job));`):
// g++ 12 destroys a lambda or aggregate temporary written inside a co_await expression twice.
//
// The job and its outcome live in the suspended coroutine's frame; the worker posts the resumption
// to the awaiting coroutine's own executor and keeps nothing of the loop afterwards, so a loop
// that finishes right after the resumption is never touched again from the pool. (co_spawn onto
// the pool held a work-tracking copy of the loop executor past that point, and the capturing
// lambda coroutine it needed was destroyed twice by g++ 12.)
template <class F>
auto offload(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::optional<Slot> value;
    std::exception_ptr error;
    auto start = [&fn, &value, &error](auto handler) {
        boost::asio::post(worker_pool(), [&fn, &value, &error, handler = std::move(handler)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    value.emplace(true);
                } else {
                    value.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
            const auto loop = boost::asio::get_associated_executor(handler);
            boost::asio::post(loop, std::move(handler));
        });
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(start,
                                                                                        boost::asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace quorlen
