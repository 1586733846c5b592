// The only file of the program that sees Beast's WebSocket and Asio's SSL layer on the client side.
#include "net/websocket_client.hpp"

#include "base/task_group.hpp"
#include "platform/private_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

#include <cstdlib>

namespace quorlen::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using boost::system::error_code;
using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

UpgradeRefused::UpgradeRefused(int status)
    : ConnectionFailure("WebSocket upgrade refused with HTTP status " + std::to_string(status)),
      status_(status) {}

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// OpenSSL's default trust, plus the files named by SSL_CERT_FILE / SSL_CERT_DIR loaded explicitly so
// that a private gateway's CA is honoured however OpenSSL was configured. A variable that names
// nothing usable is ignored here; verification then fails with its own error.
std::shared_ptr<ssl::context> make_tls_context() {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    error_code ignored;
    ctx->set_default_verify_paths(ignored);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) ctx->load_verify_file(file, ignored);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) ctx->add_verify_path(dir, ignored);
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

struct Target {
    std::string host;  // for resolution, SNI and certificate checks (no brackets)
    std::string port;
    std::string host_header;  // as it goes into Host
    std::string path;
    bool host_is_address = false;
};

Target parse_target(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || parsed->scheme() != "wss" || parsed->host_address().empty())
        throw InvalidArgument("WebSocket address must be a wss:// URL");
    Target t;
    t.host = parsed->host_address();
    t.host_is_address =
        parsed->host_type() == boost::urls::host_type::ipv4 || parsed->host_type() == boost::urls::host_type::ipv6;
    t.port = parsed->has_port() ? std::string(parsed->port()) : "443";
    t.host_header = parsed->encoded_host_and_port();
    t.path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) t.path += "?" + std::string(parsed->encoded_query());
    return t;
}

// Turns an expired deadline into the failure the caller promised.
[[noreturn]] void throw_open_failure(const error_code& ec, bool timed_out) {
    if (timed_out || ec == beast::error::timeout) throw TimeoutError("WebSocket connection timed out");
    throw boost::system::system_error(ec);
}

class Connection final : public WebSocketConnection, public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::any_io_executor ex, std::shared_ptr<ssl::context> tls, std::chrono::milliseconds close_timeout)
        : tls_(std::move(tls)),
          ws_(ex, *tls_),
          writer_(ex, 1),
          closing_task_(ex),
          close_timeout_(close_timeout) {
        // The read that takes in the peer's close frame still answers it and tears TLS down; when
        // the peer dropped TCP without a close-notify that read fails, yet the frame did arrive.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) close_received_ = true;
        });
    }

    Stream& stream() { return ws_; }

    asio::awaitable<std::optional<WebSocketMessage>> receive() override {
        if (ended_) co_return std::nullopt;
        // Beast answers a cancelled read by dropping the socket, which would lose the close frame.
        // So the read itself is not cancellable: cancelling the caller starts the closing
        // handshake instead, and the read ends when the peer has answered it.
        auto state = co_await asio::this_coro::cancellation_state;
        auto caller = state.slot();
        if (caller.is_connected()) {
            caller.assign([weak = weak_from_this()](asio::cancellation_type) {
                if (auto self = weak.lock()) self->start_close(1000);
            });
        }
        beast::flat_buffer buffer;
        auto [ec, n] =
            co_await ws_.async_read(buffer, asio::bind_cancellation_slot(asio::cancellation_slot(), tuple_awaitable));
        (void)n;
        if (caller.is_connected()) caller.clear();
        if (ec) {
            ended_ = true;
            if (close_received_ || ec == websocket::error::closed) {
                auto code = static_cast<std::uint16_t>(ws_.reason().code);
                close_code_ = code == 0 ? std::uint16_t{1005} : code;  // 1005: closed without a code
            }
            co_return std::nullopt;
        }
        co_return WebSocketMessage{beast::buffers_to_string(buffer.data()), ws_.got_binary()};
    }

    using WebSocketConnection::send;
    asio::awaitable<void> send(TextBatch batch, std::function<bool()> still_wanted) override {
        // The channel of capacity one is a first-come-first-served writer lock for this loop.
        co_await writer_.async_send(error_code{}, asio::use_awaitable);
        struct Release {
            Writer& w;
            ~Release() {
                w.try_receive([](error_code) {});
            }
        } release{writer_};
        if (still_wanted && !still_wanted()) co_return;
        for (const std::string_view text : batch.texts) {
            if (ended_ || closing_) throw boost::system::system_error(websocket::error::closed);
            ws_.text(true);
            // Not cancellable either, for the same reason as the read; the close exchange bounds it.
            auto [ec, n] = co_await ws_.async_write(
                asio::buffer(text.data(), text.size()), asio::bind_cancellation_slot(asio::cancellation_slot(), tuple_awaitable));
            (void)n;
            if (ec) throw boost::system::system_error(ec);
        }
    }

    asio::awaitable<void> close(std::uint16_t code) override {
        start_close(code);
        try {
            co_await closing_task_.wait_all();
        } catch (const boost::system::system_error&) {
            // The caller was cancelled before the exchange ended; the exchange goes on.
        }
    }

    std::optional<std::uint16_t> close_code() const override { return close_code_; }
    bool is_open() const override { return !ended_ && !closing_ && ws_.is_open(); }

private:
    using Writer = asio::experimental::channel<void(error_code)>;

    // The exchange is a task of its own, so a cancelled caller still gets the close frame out.
    void start_close(std::uint16_t code) {
        if (closing_) return;
        closing_ = true;
        closing_task_.spawn(close_exchange(shared_from_this(), code));
    }

    // `self` keeps the connection alive until the exchange has ended.
    asio::awaitable<void> close_exchange(std::shared_ptr<Connection> self, std::uint16_t code) {
        if (ws_.is_open()) {
            // Beast queues the close behind a write in flight; the timer bounds a peer that never
            // reads or never answers by dropping the transport under both.
            asio::steady_timer guard(ws_.get_executor());
            guard.expires_after(close_timeout_);
            guard.async_wait([self](error_code ec) {
                if (!ec) self->drop_transport();
            });
            auto [ec] = co_await ws_.async_close(websocket::close_reason(code), tuple_awaitable);
            (void)ec;
            guard.cancel();
        }
        drop_transport();
    }

    void drop_transport() {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    std::shared_ptr<ssl::context> tls_;  // must outlive the stream
    Stream ws_;
    Writer writer_;
    TaskGroup closing_task_;  // the close exchange, once started
    std::chrono::milliseconds close_timeout_;
    std::optional<std::uint16_t> close_code_;
    bool ended_ = false;
    bool close_received_ = false;
    bool closing_ = false;
};

}  // namespace

void check_tls_client_context() { make_tls_context(); }

asio::awaitable<std::shared_ptr<WebSocketConnection>> connect_websocket(WebSocketOptions options) {
    auto ex = co_await asio::this_coro::executor;
    const Target target = parse_target(options.url);
    const auto deadline = std::chrono::steady_clock::now() + options.open_timeout;
    auto conn = std::make_shared<Connection>(ex, make_tls_context(), options.close_timeout);
    auto& ws = conn->stream();
    auto& tcp = beast::get_lowest_layer(ws);

    // Resolution is not covered by the stream's own deadline, so a timer cancels it.
    asio::ip::tcp::resolver resolver(ex);
    bool timed_out = false;
    asio::steady_timer resolve_guard(ex);
    resolve_guard.expires_at(deadline);
    resolve_guard.async_wait([&](error_code ec) {
        if (!ec) {
            timed_out = true;
            resolver.cancel();
        }
    });
    auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, tuple_awaitable);
    resolve_guard.cancel();
    if (rec) throw_open_failure(rec, timed_out);

    tcp.expires_at(deadline);
    auto [cec, ep] = co_await tcp.async_connect(endpoints, tuple_awaitable);
    (void)ep;
    if (cec) throw_open_failure(cec, false);
    tcp.socket().set_option(asio::ip::tcp::no_delay(true));
    platform::keep_from_children(tcp.socket());

    if (!target.host_is_address && !SSL_set_tlsext_host_name(ws.next_layer().native_handle(), target.host.c_str()))
        throw boost::system::system_error(
            error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    ws.next_layer().set_verify_callback(ssl::host_name_verification(target.host));
    tcp.expires_at(deadline);
    auto [tec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (tec) throw_open_failure(tec, false);

    // From here the WebSocket layer owns every time-out: first what is left for the upgrade.
    tcp.expires_never();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) throw TimeoutError("WebSocket connection timed out");
    websocket::stream_base::timeout opening{};
    opening.handshake_timeout = left;
    opening.idle_timeout = websocket::stream_base::none();
    opening.keep_alive_pings = false;
    ws.set_option(opening);
    websocket::permessage_deflate no_compression;
    no_compression.client_enable = false;
    no_compression.server_enable = false;
    ws.set_option(no_compression);
    ws.read_message_max(0);  // no limit
    ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
    }));

    websocket::response_type answer;
    auto [hec] = co_await ws.async_handshake(answer, target.host_header, target.path, tuple_awaitable);
    if (hec == websocket::error::upgrade_declined || (hec && answer.result_int() != 0 && answer.result_int() != 101))
        throw UpgradeRefused(static_cast<int>(answer.result_int()));
    if (hec) throw_open_failure(hec, false);

    websocket::stream_base::timeout running{};
    running.handshake_timeout = options.close_timeout;
    // Beast pings after half the idle time without incoming data and gives up after the rest.
    running.idle_timeout = options.ping_interval * 2;
    running.keep_alive_pings = true;
    ws.set_option(running);
    co_return conn;
}

}  // namespace quorlen::net
