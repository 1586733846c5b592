#include "core/mcp/stdio.hpp"

#include "core/async_mutex.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/mcp/jsonrpc.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace quorlen::mcp {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

int duplicate(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw_errno();
    return copy;
}

// Shared by the reader and every request it started, so requests still in flight when the
// reader is cancelled keep a valid output.
struct Session {
    Session(const asio::any_io_executor& ex, Server& s, int in_fd, int out_fd)
        : server(s), in(ex), out(ex), idle(ex) {
        in.assign(duplicate(in_fd));
        out.assign(duplicate(out_fd));
    }

    Server& server;
    asio::posix::stream_descriptor in;
    asio::posix::stream_descriptor out;
    AsyncMutex write_lock;
    bool output_gone = false;
    std::size_t in_flight = 0;
    asio::steady_timer idle;  // woken when in_flight drops to zero
};

// `line` already ends with its line feed: the whole answer goes out from one buffer.
asio::awaitable<void> write_line(std::shared_ptr<Session> s, std::string line) {
    auto guard = co_await s->write_lock.lock();
    if (s->output_gone) co_return;
    auto [ec, n] = co_await asio::async_write(s->out, asio::buffer(line), use_tuple);
    if (ec) {
        // Nobody reads the answers any more: stop taking requests.
        s->output_gone = true;
        boost::system::error_code ignored;
        s->in.cancel(ignored);
    }
}

// Length of the compact form when no character needs an escape (escapes only lengthen it): the
// answer line is written into one buffer of about this size instead of growing, and copying,
// through every doubling of a many-megabyte text.
std::size_t estimated_size(const bj::value& v) {
    switch (v.kind()) {
    case bj::kind::string: return v.get_string().size() + 2;
    case bj::kind::array: {
        std::size_t n = 2 + v.get_array().size();
        for (const bj::value& item : v.get_array()) n += estimated_size(item);
        return n;
    }
    case bj::kind::object: {
        std::size_t n = 2 + v.get_object().size();
        for (const auto& kv : v.get_object()) n += kv.key().size() + 3 + estimated_size(kv.value());
        return n;
    }
    default: return 24;  // the longest number or literal
    }
}

std::string compact_line(const bj::value& answer) {
    std::string line;
    line.reserve(estimated_size(answer) + 1);
    json::append_compact_ascii(line, answer);
    line.push_back('\n');
    return line;
}

// Serialises an answer with its line feed; a result that cannot be written (a non-finite number)
// still gets an answer, so a request never goes unanswered.
std::string answer_line(const bj::value& answer) {
    try {
        return compact_line(answer);
    } catch (const std::exception& e) {
        const bj::value* id = answer.is_object() ? answer.get_object().if_contains("id") : nullptr;
        return compact_line(jsonrpc::error(id ? *id : bj::value(nullptr), jsonrpc::kInternalError, e.what()));
    }
}

asio::awaitable<void> answer(std::shared_ptr<Session> s, bj::value message) {
    std::optional<bj::value> reply;
    std::string failure;
    bj::value id = nullptr;
    if (message.is_object() && message.get_object().contains("method"))
        if (const bj::value* i = message.get_object().if_contains("id")) id = *i;
    try {
        reply = co_await s->server.handle(std::move(message));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Server::handle answers handler failures itself; this covers anything that escaped it.
    if (!failure.empty() && !id.is_null()) reply = jsonrpc::error(id, jsonrpc::kInternalError, failure);
    if (!reply) co_return;
    std::string line = answer_line(*reply);
    reply.reset();  // the tree is no longer needed while a large line drains into the pipe
    co_await write_line(s, std::move(line));
}

void finished(const std::shared_ptr<Session>& s) {
    if (--s->in_flight == 0) s->idle.cancel();
}

asio::awaitable<void> handle_line(std::shared_ptr<Session> s, std::string_view line) {
    line = json::strip_bom(line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) co_return;
    bj::value message;
    std::string parse_failure;
    try {
        message = json::parse(line);
    } catch (const InvalidArgument& e) {
        parse_failure = e.what();
    }
    if (!parse_failure.empty()) {
        co_await write_line(s, answer_line(Server::parse_error(parse_failure)));
        co_return;
    }
    ++s->in_flight;
    asio::co_spawn(s->in.get_executor(), answer(s, std::move(message)),
                   [s](std::exception_ptr) { finished(s); });
}

}  // namespace

asio::awaitable<void> serve_stdio(Server& server, int in_fd, int out_fd) {
    std::signal(SIGPIPE, SIG_IGN);
    auto s = std::make_shared<Session>(co_await asio::this_coro::executor, server, in_fd, out_fd);
    std::string buffer;
    // The check before each read matters: a write can fail while no read is pending, and then
    // cancelling the input alone would not stop the next read.
    while (!s->output_gone) {
        auto [ec, n] = co_await asio::async_read_until(s->in, asio::dynamic_buffer(buffer), '\n', use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted && !s->output_gone)
                throw boost::system::system_error(ec);  // our own coroutine was cancelled
            // End of input (or an unreadable input): a last line without its line feed still counts.
            if (!s->output_gone && !buffer.empty()) co_await handle_line(s, buffer);
            break;
        }
        co_await handle_line(s, std::string_view(buffer).substr(0, n - 1));
        buffer.erase(0, n);
    }
    while (s->in_flight > 0) {
        s->idle.expires_at(asio::steady_timer::time_point::max());
        co_await s->idle.async_wait(use_tuple);
    }
}

}  // namespace quorlen::mcp
