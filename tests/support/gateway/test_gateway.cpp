#include "support/gateway/test_gateway.hpp"

#include "base/json.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace quorlen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace bj = boost::json;
using boost::system::error_code;
using namespace std::chrono_literals;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// ---- the scripted session helpers, written over the virtual primitives ----

asio::awaitable<void> GatewaySession::send_json(const bj::value& message) {
    co_await send(json::compact_ascii(message));
}

asio::awaitable<void> GatewaySession::ready() {
    bj::object hello{{"type", "ready"}, {"protocol", 1}, {"boot_id", header("X-Agent-Boot")}};
    co_await send_json(hello);
}

asio::awaitable<bj::object> GatewaySession::receive_message(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto text = co_await receive(std::max(left, 1ms));
        if (!text) throw std::runtime_error("the agent ended the connection");
        if (*text == "fleet-heartbeat-v1") {
            ++heartbeats;
            co_await send("fleet-heartbeat-ok-v1");
            continue;
        }
        auto value = json::parse(*text);
        if (!value.is_object()) throw std::runtime_error("the agent sent a message that is not an object");
        auto& object = value.get_object();
        auto frame = object.find("frame");
        if (frame == object.end() || frame->value() != "chunk") co_return std::move(object);
        ++chunk_frames;
        const std::string mid(object.at("mid").as_string());
        const auto seq = object.at("seq").as_int64();
        const auto total = object.at("total").as_int64();
        const auto& data = object.at("data").as_string();
        longest_chunk = std::max(longest_chunk, data.size());
        auto& assembly = assembling_[mid];
        if (seq == 0) assembly = Assembly{total, 0, {}};
        if (seq != assembly.next || total != assembly.total) throw std::runtime_error("chunk frames out of order");
        assembly.text.append(data.data(), data.size());
        if (++assembly.next < total) continue;
        auto whole = json::parse(assembly.text);
        assembling_.erase(mid);
        co_return std::move(whole.as_object());
    }
}

asio::awaitable<bj::object> GatewaySession::open_session() {
    co_await accept();
    co_await ready();
    co_return co_await receive_message();
}

asio::awaitable<void> GatewaySession::wait_closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto text = co_await receive(std::max(left, 1ms));
        if (!text) co_return;
        if (*text == "fleet-heartbeat-v1") ++heartbeats;
    }
}

// ---- the server ----

struct TestGateway::State : std::enable_shared_from_this<TestGateway::State> {
    State(asio::any_io_executor e, const ServerCertificate& certificate)
        : ex(e),
          tls(asio::ssl::context::tls_server),
          acceptor(e) {
        tls.use_certificate_chain(asio::buffer(certificate.certificate_pem));
        tls.use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
        asio::ip::tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(loopback.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(loopback);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
    }

    asio::any_io_executor ex;
    asio::ssl::context tls;
    asio::ip::tcp::acceptor acceptor;
    unsigned short port = 0;
    std::vector<GatewayScript> scripts;
    std::size_t next_script = 0;
    HttpHandler http_handler;
    int connections = 0;
    int unscripted = 0;
    std::exception_ptr failure;
    bool stopped = false;

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
};

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;

class Session final : public GatewaySession {
public:
    Session(TlsStream stream, Request request) : ws_(std::move(stream)), request_(std::move(request)) {
        target_ = std::string(request_.target());
    }

    const std::string& target() const override { return target_; }
    std::string header(const std::string& name) const override {
        auto it = request_.find(name);
        return it == request_.end() ? std::string() : std::string(it->value());
    }

    asio::awaitable<void> refuse(int status) override {
        if (decided_) throw std::logic_error("the upgrade was already answered");
        decided_ = true;
        http::response<http::string_body> answer{static_cast<http::status>(status), 11};
        if (status >= 300 && status < 400) answer.set(http::field::location, "https://127.0.0.1:1/elsewhere");
        answer.set(http::field::connection, "close");
        answer.body() = "refused";
        answer.prepare_payload();
        beast::get_lowest_layer(ws_).expires_after(10s);
        co_await http::async_write(ws_.next_layer(), answer, tuple_awaitable);
        co_await ws_.next_layer().async_shutdown(tuple_awaitable);
    }

    asio::awaitable<void> accept() override {
        if (decided_) co_return;
        decided_ = true;
        beast::get_lowest_layer(ws_).expires_never();
        ws_.read_message_max(0);
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = 10s;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        co_await ws_.async_accept(request_, asio::use_awaitable);
    }

    asio::awaitable<void> send(std::string text) override {
        co_await accept();
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), asio::use_awaitable);
    }

    asio::awaitable<void> send_binary(std::string bytes) override {
        co_await accept();
        ws_.binary(true);
        co_await ws_.async_write(asio::buffer(bytes), asio::use_awaitable);
    }

    asio::awaitable<std::optional<std::string>> receive(std::chrono::milliseconds limit) override {
        using namespace asio::experimental::awaitable_operators;
        co_await accept();
        if (ended_) co_return std::nullopt;
        beast::flat_buffer buffer;
        asio::steady_timer deadline(ws_.get_executor(), limit);
        auto outcome = co_await (ws_.async_read(buffer, tuple_awaitable) || deadline.async_wait(asio::use_awaitable));
        if (outcome.index() == 1) throw std::runtime_error("the agent sent nothing in time");
        auto [ec, n] = std::get<0>(outcome);
        (void)n;
        if (ec) {
            ended_ = true;
            if (ec == websocket::error::closed) agent_close_code = static_cast<std::uint16_t>(ws_.reason().code);
            co_return std::nullopt;
        }
        std::string text = beast::buffers_to_string(buffer.data());
        longest_text = std::max(longest_text, text.size());
        co_return text;
    }

    asio::awaitable<void> close(std::uint16_t code) override {
        co_await accept();
        if (ended_ || !ws_.is_open()) co_return;
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = 5s;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        co_await ws_.async_close(websocket::close_reason(code), tuple_awaitable);
        ended_ = true;
    }

    asio::awaitable<void> close_and_drop(std::uint16_t code) override {
        co_await accept();
        if (ended_ || !ws_.is_open()) co_return;
        ended_ = true;
        // A server frame is unmasked: FIN + close opcode, length 2, the code in network order.
        const std::array<unsigned char, 4> frame{0x88, 0x02, static_cast<unsigned char>(code >> 8),
                                                 static_cast<unsigned char>(code & 0xff)};
        co_await asio::async_write(ws_.next_layer(), asio::buffer(frame), tuple_awaitable);
        // FIN without close-notify; the agent's answer is read and dropped so that closing the
        // socket afterwards sends no reset that could overtake the frame.
        auto& tcp = beast::get_lowest_layer(ws_);
        error_code ignored;
        tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        tcp.expires_after(10s);
        std::array<char, 4096> sink{};
        for (;;) {
            auto [ec, n] = co_await tcp.async_read_some(asio::buffer(sink), tuple_awaitable);
            (void)n;
            if (ec) break;
        }
        tcp.socket().close(ignored);
    }

    // Ends the transport once the script is done, whatever it left open.
    asio::awaitable<void> finish() {
        if (!decided_) co_return;
        if (!ended_ && ws_.is_open()) co_await close(1000);
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    websocket::stream<TlsStream> ws_;
    Request request_;
    std::string target_;
    bool decided_ = false;
    bool ended_ = false;
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

asio::awaitable<void> TestGateway::State::accept_loop() {
    auto self = shared_from_this();
    while (!stopped) {
        auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
        if (ec) co_return;
        asio::co_spawn(ex, serve(std::move(socket)), [self](std::exception_ptr e) {
            if (e && !self->failure) self->failure = e;
        });
    }
}

asio::awaitable<void> TestGateway::State::serve(asio::ip::tcp::socket socket) {
    auto self = shared_from_this();
    TlsStream stream(std::move(socket), tls);
    beast::get_lowest_layer(stream).expires_after(10s);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
    if (hec) co_return;  // a client that did not trust us, for example
    beast::flat_buffer buffer;
    Request request;
    auto [rec, n] = co_await http::async_read(stream, buffer, request, tuple_awaitable);
    (void)n;
    if (rec) co_return;

    if (websocket::is_upgrade(request)) {
        ++connections;
        Session session(std::move(stream), std::move(request));
        if (next_script >= scripts.size()) {
            ++unscripted;
            co_await session.refuse(503);
            co_return;
        }
        GatewayScript script = scripts[next_script++];
        std::exception_ptr failure_here;
        try {
            co_await script(session);
        } catch (...) {
            failure_here = std::current_exception();
        }
        co_await session.finish();
        if (failure_here) std::rethrow_exception(failure_here);
        co_return;
    }

    HttpExchange exchange{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) exchange.headers[lower(field.name_string())] = std::string(field.value());
    HttpAnswer answer = http_handler ? http_handler(exchange) : HttpAnswer{404, "{}", "application/json"};
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    response.set(http::field::content_type, answer.content_type);
    response.set(http::field::connection, "close");
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.body() = std::move(answer.body);
    response.prepare_payload();
    co_await http::async_write(stream, response, tuple_awaitable);
    co_await stream.async_shutdown(tuple_awaitable);
}

TestGateway::TestGateway(asio::any_io_executor ex, const ServerCertificate& certificate)
    : state_(std::make_shared<State>(ex, certificate)) {
    auto state = state_;
    asio::co_spawn(ex, state->accept_loop(), [state](std::exception_ptr e) {
        if (e && !state->failure) state->failure = e;
    });
}

TestGateway::~TestGateway() { stop(); }

unsigned short TestGateway::port() const { return state_->port; }
std::string TestGateway::origin() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
void TestGateway::script(std::vector<GatewayScript> per_connection) {
    state_->scripts = std::move(per_connection);
    state_->next_script = 0;
}
void TestGateway::on_http(HttpHandler handler) { state_->http_handler = std::move(handler); }
int TestGateway::connections() const { return state_->connections; }
int TestGateway::unscripted() const { return state_->unscripted; }
void TestGateway::check() const {
    if (state_->failure) std::rethrow_exception(state_->failure);
}

void TestGateway::stop() {
    state_->stopped = true;
    error_code ignored;
    state_->acceptor.close(ignored);
}

}  // namespace quorlen::testing
