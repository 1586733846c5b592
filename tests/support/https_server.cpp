#include "support/https_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

namespace quorlen::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string HttpExchange::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return {};
}

struct HttpsServer::State {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    Handler handler;
    mutable std::mutex mutex;
    std::vector<HttpExchange> exchanges;
    std::thread thread;
};

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The headers, then the body two bytes at a time; ends when the client goes away.
asio::awaitable<void> drip(beast::ssl_stream<beast::tcp_stream>& stream, http::response<http::string_body>& response,
                           std::chrono::milliseconds interval) {
    http::response_serializer<http::string_body> serializer{response};
    auto [header_error, header_bytes] =
        co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
    (void)header_bytes;
    if (header_error) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const std::string& body = response.body();
    for (std::size_t at = 0; at < body.size(); at += 2) {
        timer.expires_after(interval);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        auto piece = asio::buffer(body.data() + at, std::min<std::size_t>(2, body.size() - at));
        auto [error, n] = co_await asio::async_write(stream, piece, asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (error) co_return;
    }
}

asio::awaitable<void> serve(std::shared_ptr<HttpsServer::State> state, tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), state->tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    auto [handshake_error] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (handshake_error) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(1ull << 30);
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        auto [read_error, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
        auto request = parser.release();
        HttpExchange exchange;
        exchange.method = std::string(request.method_string());
        exchange.target = std::string(request.target());
        for (const auto& field : request) {
            exchange.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
        }
        exchange.body = std::move(request.body());
        {
            std::lock_guard lock(state->mutex);
            state->exchanges.push_back(exchange);
        }
        HttpAnswer answer = state->handler ? state->handler(exchange) : HttpAnswer{};
        if (answer.delay.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, answer.delay);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
        response.set(http::field::content_type, answer.content_type);
        for (const auto& [name, value] : answer.headers) response.set(name, value);
        response.body() = std::move(answer.body);
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        if (answer.drip.count() > 0) {
            co_await drip(stream, response, answer.drip);
            co_return;
        }
        auto [write_error, written] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        if (write_error || !response.keep_alive()) break;
    }
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> accept_loop(std::shared_ptr<HttpsServer::State> state) {
    for (;;) {
        auto [error, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        asio::co_spawn(state->io, serve(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

HttpsServer::HttpsServer(const ServerCertificate& certificate, Handler handler) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->tls.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    state_->tls.use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // The coroutines catch nothing: errors arrive as values, so detached loses no exception.
    asio::co_spawn(state_->io, accept_loop(state_), asio::detached);
    state_->thread = std::thread([state = state_] { state->io.run(); });
}

HttpsServer::~HttpsServer() {
    state_->io.stop();
    state_->thread.join();
}

unsigned short HttpsServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string HttpsServer::origin(std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(port());
}

std::vector<HttpExchange> HttpsServer::exchanges() const {
    std::lock_guard lock(state_->mutex);
    return state_->exchanges;
}

}  // namespace quorlen::testing
