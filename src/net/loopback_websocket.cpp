#include "net/loopback_websocket.hpp"

#include "base/errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <exception>
#include <optional>
#include <thread>

namespace quorlen::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kSessionLimit{10};

// Never throws: every failure of a session only ends that session.
asio::awaitable<void> echo_session(tcp::socket socket) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    beast::get_lowest_layer(ws).expires_after(kSessionLimit);
    auto [aec] = co_await ws.async_accept(tuple_awaitable);
    if (aec) co_return;
    beast::get_lowest_layer(ws).expires_never();
    for (;;) {
        beast::flat_buffer buffer;
        auto [rec, n] = co_await ws.async_read(buffer, tuple_awaitable);
        (void)n;
        if (rec) co_return;
        ws.text(ws.got_text());
        auto [wec, m] = co_await ws.async_write(buffer.data(), tuple_awaitable);
        (void)m;
        if (wec) co_return;
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
        if (ec) co_return;  // closed by the destructor
        co_await echo_session(std::move(socket));
    }
}

}  // namespace

struct LoopbackEchoServer::State {
    asio::io_context loop;
    tcp::acceptor acceptor{loop};
    std::thread thread;
};

LoopbackEchoServer::LoopbackEchoServer() : state_(std::make_unique<State>()) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    asio::co_spawn(state_->loop, accept_loop(state_->acceptor), asio::detached);
    state_->thread = std::thread([loop = &state_->loop] { loop->run(); });
}

LoopbackEchoServer::~LoopbackEchoServer() {
    asio::post(state_->loop, [acceptor = &state_->acceptor] {
        error_code ignored;
        acceptor->close(ignored);
    });
    state_->loop.stop();
    state_->thread.join();
}

unsigned short LoopbackEchoServer::port() const { return state_->acceptor.local_endpoint().port(); }

namespace {

asio::awaitable<std::string> exchange(unsigned short port, std::string text) {
    auto ex = co_await asio::this_coro::executor;
    websocket::stream<beast::tcp_stream> ws(ex);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    co_await beast::get_lowest_layer(ws).async_connect(endpoint, asio::use_awaitable);
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", asio::use_awaitable);
    ws.text(true);
    co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    std::string received = beast::buffers_to_string(buffer.data());
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
    (void)ec;
    co_return received;
}

}  // namespace

std::string loopback_websocket_exchange(unsigned short port, const std::string& text, std::chrono::milliseconds limit) {
    asio::io_context loop;
    std::optional<std::string> received;
    std::exception_ptr failure;
    asio::co_spawn(loop, exchange(port, text), [&](std::exception_ptr e, std::string value) {
        failure = e;
        if (!e) received = std::move(value);
    });
    loop.run_for(limit);
    if (failure) std::rethrow_exception(failure);
    if (!received) throw TimeoutError("WebSocket exchange timed out");
    return *received;
}

}  // namespace quorlen::net
