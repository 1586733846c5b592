// The platform-independent half of the process layer: pipe reading, bounded waits and the blocking
// capture for worker threads.
#include "platform/process.hpp"

#include "base/cancellation.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>

namespace quorlen::platform {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kReadChunk = 65536;

}  // namespace

asio::awaitable<void> read_pipe(asio::readable_pipe& pipe, PipeConsumer take) {
    auto chunk = std::make_unique<char[]>(kReadChunk);
    for (;;) {
        auto [ec, n] =
            co_await pipe.async_read_some(asio::buffer(chunk.get(), kReadChunk), asio::as_tuple(asio::use_awaitable));
        if (n > 0) co_await take(std::string_view(chunk.get(), n));
        if (ec) co_return;  // end-of-file, a broken pipe or cancellation all end the reading
        // A cancellation that arrived while the consumer ran ends the reading too.
        auto state = co_await asio::this_coro::cancellation_state;
        if (is_cancelled(state)) co_return;
    }
}

asio::awaitable<void> read_pipe(asio::readable_pipe& pipe, std::string& sink) {
    auto chunk = std::make_unique<char[]>(kReadChunk);
    for (;;) {
        auto [ec, n] =
            co_await pipe.async_read_some(asio::buffer(chunk.get(), kReadChunk), asio::as_tuple(asio::use_awaitable));
        sink.append(chunk.get(), n);
        if (ec) co_return;  // end-of-file, a broken pipe or cancellation all end the reading
    }
}

asio::awaitable<bool> ChildProcess::wait_exit_for(std::chrono::milliseconds limit) {
    if (poll_exit()) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await (wait_exit() || timer.async_wait(asio::use_awaitable));
    co_return exit_status().has_value();
}

CapturedRun run_captured(const ProcessSpec& spec) {
    asio::io_context ctx;
    auto child = ChildProcess::start(ctx.get_executor(), spec);
    CapturedRun run;
    std::exception_ptr failure;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto* out = child->stdout_pipe();
            auto* err = child->stderr_pipe();
            if (out && err) {
                co_await (read_pipe(*out, run.stdout_bytes) && read_pipe(*err, run.stderr_bytes) && child->wait_exit());
            } else {
                co_await child->wait_exit();
            }
        },
        [&](std::exception_ptr e) { failure = e; });
    ctx.run();
    if (failure) std::rethrow_exception(failure);
    run.status = child->exit_status().value_or(ExitStatus{});
    child.reset();  // the pipes belong to ctx and must go before it
    return run;
}

}  // namespace quorlen::platform
