// A scriptable stand-in for the fleet gateway: a TLS WebSocket and HTTPS server on a loopback port.
//
// Each incoming WebSocket connection runs the next script of the list given to `script` (a
// coroutine that receives the connection's `GatewaySession`); connections beyond the list are
// refused with 503 and counted. Plain HTTPS requests go to the handler given to `on_http` (404
// without one). The server certificate comes from the test CA, so the agent trusts it through
// SSL_CERT_FILE as it would trust a private gateway.
//
// Threading: the gateway and its scripts run on the executor given at construction; use its
// members from that executor's thread (or before its io_context runs / after it stopped). A failure
// thrown by a script is kept and rethrown by `check()`.
#pragma once

#include "support/test_ca.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::testing {

// One agent connection seen from the gateway.
class GatewaySession {
public:
    virtual ~GatewaySession() = default;

    // The upgrade request.
    virtual const std::string& target() const = 0;
    virtual std::string header(const std::string& name) const = 0;  // "" when absent

    // Refuses the upgrade with an HTTP status (a redirect carries a Location); the agent sees it.
    virtual boost::asio::awaitable<void> refuse(int status) = 0;
    // Completes the upgrade; the first send or receive does it when not yet done.
    virtual boost::asio::awaitable<void> accept() = 0;

    virtual boost::asio::awaitable<void> send(std::string text) = 0;
    virtual boost::asio::awaitable<void> send_binary(std::string bytes) = 0;
    boost::asio::awaitable<void> send_json(const boost::json::value& message);
    // The handshake the agent expects: {"type":"ready","protocol":1,"boot_id":<X-Agent-Boot>}.
    boost::asio::awaitable<void> ready();

    // The next message as it came; none once the agent closed or the connection ended. Fails
    // after `limit`.
    virtual boost::asio::awaitable<std::optional<std::string>> receive(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;
    // The next JSON object, skipping (and answering) heartbeat texts and reassembling chunk frames;
    // fails when the connection ends first.
    boost::asio::awaitable<boost::json::object> receive_message(
        std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Accepts, sends the handshake and returns the heartbeat payload that must follow.
    boost::asio::awaitable<boost::json::object> open_session();
    // Sends a close frame with `code` and waits for the agent's answer (bounded).
    virtual boost::asio::awaitable<void> close(std::uint16_t code) = 0;
    // Sends a close frame with `code`, then ends TCP without a TLS close-notify and without
    // reading the agent's answer: an unclean teardown. Waits (bounded) until the agent let go.
    virtual boost::asio::awaitable<void> close_and_drop(std::uint16_t code) = 0;
    // Waits until the agent ends the connection (bounded); answers heartbeats meanwhile.
    boost::asio::awaitable<void> wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Figures of the messages received so far.
    int heartbeats = 0;                             // fleet-heartbeat-v1 texts
    int chunk_frames = 0;                           // chunk frames reassembled by receive_message
    std::size_t longest_chunk = 0;                  // longest `data` of a chunk frame
    std::size_t longest_text = 0;                   // longest message text of any kind
    std::optional<std::uint16_t> agent_close_code;  // the code of the agent's close frame

private:
    struct Assembly {
        std::int64_t total = 0;
        std::int64_t next = 0;
        std::string text;
    };
    std::map<std::string, Assembly> assembling_;
};

using GatewayScript = std::function<boost::asio::awaitable<void>(GatewaySession&)>;

struct HttpExchange {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers = {};  // further headers (a redirect's Location)
};

using HttpHandler = std::function<HttpAnswer(const HttpExchange&)>;

class TestGateway {
public:
    TestGateway(boost::asio::any_io_executor ex, const ServerCertificate& certificate);
    ~TestGateway();
    TestGateway(const TestGateway&) = delete;
    TestGateway& operator=(const TestGateway&) = delete;

    unsigned short port() const;
    std::string origin() const;  // https://127.0.0.1:<port>

    void script(std::vector<GatewayScript> per_connection);
    void on_http(HttpHandler handler);

    int connections() const;  // WebSocket upgrade requests seen
    int unscripted() const;   // of which refused for want of a script
    void check() const;       // rethrows the first failure of a script
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorlen::testing
