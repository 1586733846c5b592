// Drives one io_context from a test: runs a coroutine to its end, or the loop until a condition
// holds. Unlike a plain run_for, both return as soon as they are done even while background tasks
// (readers, observers) keep the loop busy. Every wait is bounded.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace quorlen::testing {

inline bool run_until(boost::asio::io_context& ctx, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ctx.restart();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ctx.run_one_for(std::chrono::milliseconds(20));
        if (ctx.stopped()) ctx.restart();
    }
    return true;
}

// A coroutine spawned on the loop whose outcome the test reads later; `cancel()` emits a terminal
// cancellation into it.
template <class T>
struct Spawned {
    boost::asio::cancellation_signal signal;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    void cancel() { signal.emit(boost::asio::cancellation_type::terminal); }
};

template <class T>
void spawn_into(boost::asio::io_context& ctx, boost::asio::awaitable<T> work, Spawned<T>& into) {
    boost::asio::co_spawn(ctx, std::move(work),
                          boost::asio::bind_cancellation_slot(into.signal.slot(), [&into](std::exception_ptr e, T v) {
                              into.error = e;
                              if (!e) into.value.emplace(std::move(v));
                              into.done = true;
                          }));
}

template <class T>
T drive(boost::asio::io_context& ctx, boost::asio::awaitable<T> work,
        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    Spawned<T> outcome;
    spawn_into(ctx, std::move(work), outcome);
    if (!run_until(ctx, [&] { return outcome.done; }, limit)) {
        // The coroutine refers to `outcome`: end it before this frame goes.
        outcome.cancel();
        run_until(ctx, [&] { return outcome.done; }, std::chrono::seconds(5));
        throw std::runtime_error("coroutine did not finish in time");
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

}  // namespace quorlen::testing
