// A small threaded HTTP/1.1 server for the loopback interface: one thread accepts, and every
// connection gets a thread of its own that reads one request, asks the handler and writes its
// answer, then closes the connection (one request per connection, no keep-alive).
//
// Reading is bounded: the request head by `header_limit` bytes, the body by `body_limit` bytes and
// every read by `idle_timeout` (a peer that sends nothing for that long is dropped without an
// answer). A head that cannot be parsed or is too large gets a plain 400 and the connection is
// closed; a body beyond `body_limit` is not read, and the handler sees the request with
// `body_too_large` set, so it decides how to refuse it. A handler may also `screen` a request
// once its head has arrived: an answer from `screen` goes out at once and the body is never read,
// so a refusal (a wrong token, say) costs no body. A handler that throws gets a plain 500.
//
// Binding follows the platform's address-reuse rule (platform/listen_socket.hpp): a port that a
// live listener holds fails with the system's error (OsError, errno EADDRINUSE on POSIX). Port 0
// takes a free port from the system; `port()` names the one bound.
//
// Threading: `handle` and `screen` run on the connection threads, several at once; a handler may
// block its own thread as long as it likes (a long poll), and must return once its owner asks it
// to, before `stop`. `start` and `stop` may be called from any thread; `stop` stops accepting,
// aborts every connection still reading or writing, and waits until every connection thread has
// left the handler. The threads never keep the process alive on their own. Nothing is logged.
#pragma once

#include "net/http_message.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorlen::net {

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // Called with the request head (its `body` empty) before the body is read. An answer ends
    // the exchange; nothing lets the server read the body and call `handle`.
    virtual std::optional<HttpResponse> screen(const HttpRequest& head) {
        (void)head;
        return std::nullopt;
    }
    virtual HttpResponse handle(const HttpRequest& request) = 0;
};

struct HttpServerOptions {
    std::string address = "127.0.0.1";  // a numeric IPv4 or IPv6 address
    std::uint16_t port = 0;             // 0: any free port
    std::size_t header_limit = 16 * 1024;
    std::size_t body_limit = 1024 * 1024;
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
    // Connections served at once; one more is closed unanswered at once.
    std::size_t max_connections = 256;
    std::string thread_name = "http-server";  // the accepting thread; connections add "-c"
};

class HttpServer {
public:
    // Binds and listens (not yet accepting). Throws OsError when the address or port cannot be
    // bound, InvalidArgument for an address that is not numeric.
    HttpServer(HttpServerOptions options, std::shared_ptr<HttpHandler> handler);
    // The same with a plain function as the handler (no screening).
    HttpServer(HttpServerOptions options, std::function<HttpResponse(const HttpRequest&)> handler);
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // "http://<address>:<port>" ("[...]" around an IPv6 address).
    std::string origin() const;

    // Starts accepting on a background thread; a second call does nothing.
    void start();
    // See above; a second call does nothing. Also closes the listener when never started.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorlen::net
