// The gateway's side of the connector's WebSocket, played by the test in memory: no TLS, no socket.
//
// A `ScriptedConnection` is one connection: the test pushes what the gateway sends (`push`, then
// `push_close` or `drop`) and reads what the agent sent (`sent`). A `ScriptedDialer` is the
// connector's connect step: each attempt takes the next entry of its script, a connection to
// hand out or a failure to throw, and the options of every attempt are kept.
//
// Everything runs on the test's io_context: `receive` parks until the test pushes something, and
// nothing happens until the test runs the loop.
#pragma once

#include "net/websocket_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorlen::testing {

class ScriptedConnection : public net::WebSocketConnection {
public:
    explicit ScriptedConnection(const boost::asio::any_io_executor& ex);

    // A text message from the gateway.
    void push(std::string text);
    // The gateway's close frame: what was pushed before it is still received, then the
    // connection ends and close_code() is `code`.
    void push_close(std::uint16_t code);
    // The transport breaks: the connection ends without a close code and sends fail.
    void drop();

    // Every text the agent sent, in order.
    const std::vector<std::string>& sent() const { return sent_; }
    // The code of the agent's close, once it closed.
    std::optional<std::uint16_t> closed_with() const { return closed_with_; }

    boost::asio::awaitable<std::optional<net::WebSocketMessage>> receive() override;
    using net::WebSocketConnection::send;
    boost::asio::awaitable<void> send(net::TextBatch batch, std::function<bool()> still_wanted = {}) override;
    boost::asio::awaitable<void> close(std::uint16_t code = 1000) override;
    std::optional<std::uint16_t> close_code() const override { return peer_code_; }
    bool is_open() const override { return !ended_; }

private:
    void end();

    std::deque<std::string> incoming_;
    boost::asio::steady_timer arrival_;  // never expires; cancelled when something arrives
    bool ended_ = false;
    std::optional<std::uint16_t> peer_code_;
    std::optional<std::uint16_t> closed_with_;
    std::vector<std::string> sent_;
};

class ScriptedDialer {
public:
    explicit ScriptedDialer(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

    // The next attempt opens this connection, returned for the test to play.
    std::shared_ptr<ScriptedConnection> accept();
    // The next attempt fails with `failure`.
    void refuse(std::exception_ptr failure);

    // The connect step to inject. An attempt beyond the script fails with std::logic_error,
    // which is no connection failure: the connector's loop ends and the test sees it.
    net::ConnectWebSocket connect();

    const std::vector<net::WebSocketOptions>& attempts() const { return attempts_; }

private:
    boost::asio::awaitable<std::shared_ptr<net::WebSocketConnection>> next(net::WebSocketOptions options);

    boost::asio::any_io_executor ex_;
    std::deque<std::variant<std::shared_ptr<ScriptedConnection>, std::exception_ptr>> script_;
    std::vector<net::WebSocketOptions> attempts_;
};

}  // namespace quorlen::testing
