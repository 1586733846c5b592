// The platform-independent half of the process layer: pipe reading, bounded waits, the blocking
// capture for worker threads and the lossy UTF-8 decoding of process output.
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

// Appends U+FFFD.
void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

asio::awaitable<void> read_pipe(asio::readable_pipe& pipe, PipeConsumer take) {
    auto chunk = std::make_unique<char[]>(kReadChunk);
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(chunk.get(), kReadChunk),
                                                     asio::as_tuple(asio::use_awaitable));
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
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(chunk.get(), kReadChunk),
                                                     asio::as_tuple(asio::use_awaitable));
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
                co_await (read_pipe(*out, run.stdout_bytes) && read_pipe(*err, run.stderr_bytes) &&
                          child->wait_exit());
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

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte; later bytes are
        // always 80..BF. This excludes overlong forms, surrogates and values above U+10FFFF.
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2, lo = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            need = 2;
        } else if (lead == 0xED) {
            need = 2, hi = 0x9F;
        } else if (lead == 0xF0) {
            need = 3, lo = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3, hi = 0x8F;
        } else {
            append_replacement(out);
            ++i;
            continue;
        }
        std::size_t good = 1;  // bytes of the maximal valid prefix, lead included
        while (good <= need && i + good < n) {
            const unsigned char c = p[i + good];
            const bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++good;
        }
        if (good == need + 1) {
            out.append(bytes.data() + i, good);
        } else {
            append_replacement(out);  // one U+FFFD for the whole maximal subpart
        }
        i += good;
    }
    return out;
}

}  // namespace quorlen::platform
