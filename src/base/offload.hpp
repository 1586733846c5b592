// Moves blocking work off the event loop: the function runs on the worker pool and the awaiting
// coroutine resumes on its own executor with the result or the exception.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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

// Like `offload`, for blocking work that a cancellation cannot stop but must not wait for: when
// the awaiting coroutine is cancelled, `on_cancel` runs at once on the canceller's thread (to ask
// the work to end early, say), the await ends with operation_aborted, and the job runs on to its
// end on the pool with its outcome dropped. The job therefore owns everything it uses (capture by
// value or shared pointer, never a reference into the coroutine).
template <class F>
auto offload_until_cancelled(F fn, std::function<void()> on_cancel) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_void_v<R>, "offload_until_cancelled needs a job with a result");
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
        bool cancelled = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto start = [&fn, &on_cancel, outcome](auto handler) {
        using Completion = decltype(handler);
        struct Shared {
            std::mutex mutex;
            std::optional<Completion> handler;  // taken by whichever of completion and cancellation comes first
        };
        auto take = [](Shared& s) {
            std::lock_guard lock(s.mutex);
            std::optional<Completion> taken;
            if (s.handler) {
                taken.emplace(std::move(*s.handler));
                s.handler.reset();
            }
            return taken;
        };
        auto shared = std::make_shared<Shared>();
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        shared->handler.emplace(std::move(handler));
        if (slot.is_connected()) {
            slot.assign([shared, outcome, take, on_cancel = std::move(on_cancel)](boost::asio::cancellation_type) {
                std::optional<Completion> taken = take(*shared);
                if (!taken) return;
                if (on_cancel) on_cancel();
                outcome->cancelled = true;
                const auto loop = boost::asio::get_associated_executor(*taken);
                boost::asio::post(loop, std::move(*taken));
            });
        }
        boost::asio::post(worker_pool(), [fn = std::move(fn), shared, outcome, take]() mutable {
            std::optional<R> value;
            std::exception_ptr error;
            try {
                value.emplace(fn());
            } catch (...) {
                error = std::current_exception();
            }
            std::optional<Completion> taken = take(*shared);
            if (!taken) return;  // cancelled meanwhile: nobody waits for this any more
            outcome->value = std::move(value);
            outcome->error = error;
            const auto loop = boost::asio::get_associated_executor(*taken);
            boost::asio::post(loop, std::move(*taken));
        });
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(start,
                                                                                        boost::asio::use_awaitable);
    if (outcome->cancelled) throw boost::system::system_error(boost::asio::error::operation_aborted);
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

}  // namespace quorlen
