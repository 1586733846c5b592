// A secure WebSocket client connection, behind an interface of ours so that only
// websocket_client.cpp sees Beast and Asio SSL.
//
// `connect_websocket` opens `wss://` URLs only: TCP, TLS (peer verified against OpenSSL's default
// trust, which honours SSL_CERT_FILE and SSL_CERT_DIR, and the host name checked) and the HTTP
// upgrade, all within `open_timeout`. Redirects are never followed: any answer other than 101 is
// an `UpgradeRefused` carrying the HTTP status. Messages have no size limit, compression is off,
// and idle detection uses WebSocket pings (a ping after `ping_interval` without incoming data, the
// connection dropped when the pong does not come within another `ping_interval`).
//
// Threading: a connection lives on the executor it was opened on and is used only from coroutines
// on that executor. One read may be pending at a time (the owner's read loop); sends from any
// number of coroutines are serialised by the connection, and `send` keeps a batch of messages
// together. `close` may be called at any time, from any of those coroutines, also while a read or
// a send is pending and also from a cancelled coroutine: it still sends the close frame.
// Nothing here logs.
#pragma once

#include "base/errors.hpp"
#include "net/text_batch.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorlen::net {

struct WebSocketOptions {
    std::string url;  // wss://host[:port]/path
    // Extra request headers of the upgrade (for example Authorization). Values are never logged.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds open_timeout{std::chrono::seconds(15)};
    // Ping after this long without incoming data; the pong must follow within the same time.
    std::chrono::milliseconds ping_interval{std::chrono::seconds(20)};
    // Bound of the closing handshake.
    std::chrono::milliseconds close_timeout{std::chrono::seconds(5)};
};

// The server answered the upgrade request with an HTTP status other than 101. It lives here, not in
// base/errors: it carries the HTTP status of an upgrade, which only this client sees.
class UpgradeRefused : public ConnectionFailure {
public:
    explicit UpgradeRefused(int status);
    int status() const noexcept { return status_; }

private:
    int status_;
};

struct WebSocketMessage {
    std::string data;
    bool binary = false;
};

class WebSocketConnection {
public:
    virtual ~WebSocketConnection() = default;

    // The next message; none once the connection has ended (closed by either side, lost, or timed
    // out). Only one receive may be pending.
    virtual boost::asio::awaitable<std::optional<WebSocketMessage>> receive() = 0;

    // Sends the texts as consecutive text messages, none of another sender in between. When
    // `still_wanted` is given it is asked once the connection is ours to write, and nothing is
    // sent when it answers false. Throws boost::system::system_error when the connection is closed
    // or broken (then later messages of the batch are not sent).
    virtual boost::asio::awaitable<void> send(TextBatch texts, std::function<bool()> still_wanted = {}) = 0;
    boost::asio::awaitable<void> send(std::vector<std::string> texts, std::function<bool()> still_wanted = {}) {
        return send(batch_of(std::move(texts)), std::move(still_wanted));
    }

    // Sends a close frame with `code` and waits (bounded) for the peer's, then drops the
    // transport. Never throws; a second call, or a call on an ended connection, does nothing more.
    virtual boost::asio::awaitable<void> close(std::uint16_t code = 1000) = 0;

    // The code of the close frame received from the peer, once one was (also when the transport
    // failed right after it, as when the peer drops TCP without ending TLS).
    virtual std::optional<std::uint16_t> close_code() const = 0;
    virtual bool is_open() const = 0;
};

// Throws UpgradeRefused, TimeoutError (nothing within open_timeout), InvalidArgument (an URL that
// is not wss://) or boost::system::system_error (resolution, connection, TLS, protocol failures).
boost::asio::awaitable<std::shared_ptr<WebSocketConnection>> connect_websocket(WebSocketOptions options);

// Creates the TLS client context that connect_websocket uses (the default trust store, plus
// SSL_CERT_FILE / SSL_CERT_DIR) and drops it again: a check that TLS can be set up at all.
// Throws boost::system::system_error when OpenSSL refuses.
void check_tls_client_context();

// A way to open a connection: connect_websocket in production, a scripted connection in tests.
using ConnectWebSocket =
    std::function<boost::asio::awaitable<std::shared_ptr<WebSocketConnection>>(WebSocketOptions options)>;

}  // namespace quorlen::net
