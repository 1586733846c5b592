#include "support/scripted_connection.hpp"

#include "base/cancellation.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace quorlen::testing {

namespace asio = boost::asio;

ScriptedConnection::ScriptedConnection(const asio::any_io_executor& ex)
    : arrival_(ex, asio::steady_timer::time_point::max()) {}

void ScriptedConnection::push(std::string text) {
    incoming_.push_back(std::move(text));
    arrival_.cancel();
}

void ScriptedConnection::push_close(std::uint16_t code) {
    if (!ended_) peer_code_ = code;
    end();
}

void ScriptedConnection::drop() { end(); }

void ScriptedConnection::end() {
    ended_ = true;
    arrival_.cancel();
}

asio::awaitable<std::optional<net::WebSocketMessage>> ScriptedConnection::receive() {
    while (incoming_.empty() && !ended_) {
        co_await arrival_.async_wait(asio::as_tuple(asio::use_awaitable));
        auto state = co_await asio::this_coro::cancellation_state;
        if (is_cancelled(state)) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
    if (incoming_.empty()) co_return std::nullopt;
    net::WebSocketMessage message{std::move(incoming_.front()), false};
    incoming_.pop_front();
    co_return message;
}

asio::awaitable<void> ScriptedConnection::send(net::TextBatch batch, std::function<bool()> still_wanted) {
    // Like a real send, it completes later on the loop, not within the call.
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
    if (ended_) throw boost::system::system_error(asio::error::broken_pipe);
    if (still_wanted && !still_wanted()) co_return;
    for (const std::string_view text : batch.texts) sent_.emplace_back(text);
}

asio::awaitable<void> ScriptedConnection::close(std::uint16_t code) {
    if (!closed_with_ && !ended_) closed_with_ = code;
    end();
    co_return;
}

std::shared_ptr<ScriptedConnection> ScriptedDialer::accept() {
    auto connection = std::make_shared<ScriptedConnection>(ex_);
    script_.emplace_back(connection);
    return connection;
}

void ScriptedDialer::refuse(std::exception_ptr failure) { script_.emplace_back(std::move(failure)); }

net::ConnectWebSocket ScriptedDialer::connect() {
    return [this](net::WebSocketOptions options) { return next(std::move(options)); };
}

asio::awaitable<std::shared_ptr<net::WebSocketConnection>> ScriptedDialer::next(net::WebSocketOptions options) {
    attempts_.push_back(std::move(options));
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
    if (script_.empty()) throw std::logic_error("a connection attempt beyond the script");
    auto entry = std::move(script_.front());
    script_.pop_front();
    if (auto* failure = std::get_if<std::exception_ptr>(&entry)) std::rethrow_exception(*failure);
    co_return std::get<std::shared_ptr<ScriptedConnection>>(std::move(entry));
}

}  // namespace quorlen::testing
