#include "net/http_server.hpp"

#include "base/errors.hpp"
#include "net/run_to_end.hpp"
#include "platform/listen_socket.hpp"
#include "platform/private_socket.hpp"
#include "platform/thread_name.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorlen::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

class FunctionHandler : public HttpHandler {
public:
    explicit FunctionHandler(std::function<HttpResponse(const HttpRequest&)> fn) : fn_(std::move(fn)) {}
    HttpResponse handle(const HttpRequest& request) override { return fn_(request); }

private:
    std::function<HttpResponse(const HttpRequest&)> fn_;
};

// One connection, owned by its thread. `reading` is touched only on that thread.
struct Connection {
    asio::io_context io;
    beast::tcp_stream stream{io};
    bool reading = true;
};

constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// The server this thread serves a connection of, so that `stop` called from a handler does not
// wait for its own thread.
thread_local const void* serving_server = nullptr;

}  // namespace

struct HttpServer::State {
    HttpServerOptions options;
    std::shared_ptr<HttpHandler> handler;
    asio::io_context accept_io;
    tcp::acceptor acceptor{accept_io};
    std::uint16_t port = 0;
    std::thread accept_thread;

    std::mutex mutex;
    std::condition_variable idle;  // signalled whenever a connection thread ends
    bool started = false;
    bool stopped = false;
    std::uint64_t next_id = 0;
    std::size_t threads = 0;                           // connection threads not yet ended
    std::map<std::uint64_t, Connection*> connections;  // the live ones, for `stop`
};

namespace {

using State = HttpServer::State;

// Runs one asynchronous operation of `conn` to its end on the connection's thread.
template <class Start>
error_code run_op(Connection& conn, Start start) {
    return run_to_end(conn.io, std::move(start));
}

HttpRequest head_of(const http::request_parser<http::string_body>& parser, const tcp::endpoint& peer) {
    const auto& message = parser.get();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.peer_address = peer.address().to_string();
    request.peer_port = peer.port();
    return request;
}

// Bad HTTP, as opposed to a peer that went away mid-request (which gets no answer).
bool is_parse_error(const error_code& ec) {
    return ec.category() == error_code(http::error::bad_target).category() && ec != http::error::partial_message &&
           ec != http::error::end_of_stream;
}

void write_response(State& state, Connection& conn, const HttpResponse& response) {
    http::response<http::string_body> message;
    message.version(response.http10 ? 10 : 11);
    message.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) message.insert(name, value);
    if (response.add_content_length && !find_header(response.headers, "Content-Length"))
        message.content_length(response.body.size());
    if (!response.http10 && !find_header(response.headers, "Connection")) message.set(http::field::connection, "close");
    message.body() = response.body;
    conn.stream.expires_after(state.options.idle_timeout);
    // A peer that went away makes the write fail; there is nobody left to tell.
    (void)run_op(conn, [&](auto done) { http::async_write(conn.stream, message, done); });
}

// After the answer: stop sending, and when the peer may still be sending a body that was never
// read, take (a bounded amount of) it first, so that closing with unread data does not reset the
// connection before the peer has read the answer.
void finish(State& state, Connection& conn, bool unread_body) {
    error_code ignored;
    conn.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (unread_body) {
        const auto until = std::chrono::steady_clock::now() +
                           std::min<std::chrono::milliseconds>(state.options.idle_timeout, std::chrono::seconds(2));
        std::size_t drained = 0;
        char scrap[16 * 1024];
        while (drained < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < until) {
            conn.stream.expires_at(until);
            std::size_t got = 0;
            const auto ec = run_op(conn, [&](auto done) {
                conn.stream.async_read_some(asio::buffer(scrap), [&got, done](error_code e, std::size_t n) mutable {
                    got = n;
                    done(e, n);
                });
            });
            if (ec) break;
            drained += got;
        }
    }
    conn.stream.socket().close(ignored);
}

HttpResponse plain_error(int status, const char* text) {
    return HttpResponse::text(status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

void serve(State& state, Connection& conn, const tcp::endpoint& peer) {
    const auto& options = state.options;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.header_limit, UINT32_MAX)));
    parser.body_limit(options.body_limit);

    // The head, each read bounded by the idle time-out.
    bool too_large = false;
    while (!parser.is_header_done()) {
        conn.stream.expires_after(options.idle_timeout);
        const auto ec = run_op(conn, [&](auto done) { http::async_read_some(conn.stream, buffer, parser, done); });
        if (ec == http::error::body_limit) {
            // Raised right after the whole head was parsed, for a Content-Length over the limit.
            too_large = true;
            break;
        }
        if (ec && is_parse_error(ec)) {
            conn.reading = false;
            write_response(state, conn, plain_error(400, "Bad Request"));
            return finish(state, conn, true);
        }
        if (ec) return finish(state, conn, false);  // timed out, broken or aborted: no answer
    }

    HttpRequest request = head_of(parser, peer);
    if (auto early = state.handler->screen(request)) {
        conn.reading = false;
        if (early->send) write_response(state, conn, *early);
        return finish(state, conn, !parser.is_done());
    }

    if (!too_large && !parser.is_done()) {
        if (auto expect = request.header("Expect"); expect && beast::iequals(*expect, "100-continue")) {
            conn.stream.expires_after(options.idle_timeout);
            if (run_op(conn, [&](auto done) {
                    asio::async_write(conn.stream, asio::buffer(kContinue, sizeof kContinue - 1), done);
                }))
                return finish(state, conn, false);
        }
    }
    while (!too_large && !parser.is_done()) {
        conn.stream.expires_after(options.idle_timeout);
        const auto ec = run_op(conn, [&](auto done) { http::async_read_some(conn.stream, buffer, parser, done); });
        if (ec == http::error::body_limit) {
            too_large = true;
        } else if (ec && is_parse_error(ec)) {
            conn.reading = false;
            write_response(state, conn, plain_error(400, "Bad Request"));
            return finish(state, conn, true);
        } else if (ec) {
            return finish(state, conn, false);
        }
    }
    conn.reading = false;
    if (too_large) {
        request.body_too_large = true;
    } else {
        request.body = std::move(parser.get().body());
    }

    HttpResponse response;
    try {
        response = state.handler->handle(request);
    } catch (...) {
        response = plain_error(500, "Internal Server Error");
    }
    if (response.send) write_response(state, conn, response);
    finish(state, conn, too_large);
}

void connection_thread(std::shared_ptr<State> state, tcp::socket::native_handle_type fd, tcp::endpoint peer) {
    platform::name_this_thread(state->options.thread_name + "-c");
    serving_server = state.get();
    {
        Connection conn;
        error_code ec;
        conn.stream.socket().assign(peer.protocol(), fd, ec);
        // One answer per connection: nothing is gained by holding small segments back.
        if (!ec) conn.stream.socket().set_option(tcp::no_delay(true), ec);
        std::uint64_t id = 0;
        bool registered = false;
        {
            std::lock_guard lock(state->mutex);
            id = state->next_id++;
            registered = !ec && !state->stopped;
            if (registered) state->connections.emplace(id, &conn);
        }
        if (registered) serve(*state, conn, peer);
        error_code ignored;
        conn.stream.socket().close(ignored);
        std::lock_guard lock(state->mutex);
        state->connections.erase(id);
    }
    std::lock_guard lock(state->mutex);
    --state->threads;
    state->idle.notify_all();
}

void accept_next(const std::shared_ptr<State>& state) {
    state->acceptor.async_accept([state](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) return;
        if (!ec) {
            platform::keep_from_children(socket);
            error_code peer_error;
            const auto peer = socket.remote_endpoint(peer_error);
            std::unique_lock lock(state->mutex);
            const bool room = !peer_error && !state->stopped && state->threads < state->options.max_connections;
            if (room) {
                // The connection's thread drives a loop of its own, so the socket moves there.
                error_code release_error;
                const auto fd = socket.release(release_error);
                if (!release_error) {
                    ++state->threads;
                    try {
                        std::thread(connection_thread, state, fd, peer).detach();
                    } catch (const std::system_error&) {
                        // The system gives no more threads (its task limit): the connection is
                        // closed unanswered below, like one over max_connections.
                        --state->threads;
                        state->idle.notify_all();
                        error_code ignored;
                        socket.assign(peer.protocol(), fd, ignored);
                    }
                }
            }
            lock.unlock();
            error_code ignored;
            if (socket.is_open()) socket.close(ignored);
        }
        accept_next(state);
    });
}

tcp::endpoint parse_endpoint(const std::string& address, std::uint16_t port) {
    error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) throw InvalidArgument("Not a numeric IP address: " + address);
    return tcp::endpoint(ip, port);
}

}  // namespace

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (beast::iequals(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

std::size_t count_headers(const HttpHeaders& headers, std::string_view name) {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return beast::iequals(h.first, name); }));
}

HttpResponse HttpResponse::text(int status, std::string content_type, std::string body) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::move(content_type));
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::none() {
    HttpResponse response;
    response.send = false;
    return response;
}

HttpServer::HttpServer(HttpServerOptions options, std::shared_ptr<HttpHandler> handler)
    : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    state_->handler = std::move(handler);
    const auto endpoint = parse_endpoint(state_->options.address, state_->options.port);
    error_code ec;
    auto& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) throw OsError(std::error_code(ec.value(), std::system_category()));
    platform::prepare_listening_socket(static_cast<std::uintptr_t>(acceptor.native_handle()));
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw OsError(std::error_code(ec.value(), std::system_category()));
    state_->port = acceptor.local_endpoint().port();
}

HttpServer::HttpServer(HttpServerOptions options, std::function<HttpResponse(const HttpRequest&)> handler)
    : HttpServer(std::move(options), std::make_shared<FunctionHandler>(std::move(handler))) {}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return state_->port; }

std::string HttpServer::origin() const {
    const auto ip = asio::ip::make_address(state_->options.address);
    const std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    return "http://" + host + ":" + std::to_string(state_->port);
}

void HttpServer::start() {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->stopped) return;
    state_->started = true;
    accept_next(state_);
    state_->accept_thread = std::thread([state = state_] {
        platform::name_this_thread(state->options.thread_name);
        state->accept_io.run();
    });
}

void HttpServer::stop() {
    auto& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopped) return;
        state.stopped = true;
        // Connections still reading are cut; those past reading finish their answer.
        for (auto& [id, conn] : state.connections) {
            (void)id;
            asio::post(conn->io, [conn = conn] {
                if (conn->reading) {
                    error_code ignored;
                    conn->stream.socket().close(ignored);
                }
            });
        }
    }
    if (state.accept_thread.joinable()) {
        // The acceptor belongs to the accepting thread's loop; a raw pointer, so that nothing of
        // the state stays owned by a handler the loop might never run.
        asio::post(state.accept_io, [s = &state] {
            error_code ignored;
            s->acceptor.close(ignored);
        });
        state.accept_thread.join();
    } else {
        error_code ignored;
        state.acceptor.close(ignored);
    }
    std::unique_lock lock(state.mutex);
    const std::size_t own = serving_server == state_.get() ? 1 : 0;
    state.idle.wait(lock, [&] { return state.threads <= own; });
}

}  // namespace quorlen::net
