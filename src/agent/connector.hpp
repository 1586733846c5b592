// The gateway connector: the agent's one outbound WebSocket connection to its gateway. `Agent` is
// this connector (not the whole program), `AgentOptions` its settings and seams.
//
// `Agent::run` connects with the device credential, checks the gateway's handshake, announces the
// heartbeat payload, answers requests by dispatching them into the local runtime, and reconnects
// with jittered exponential back-off until a final status: the identity replaced (close code
// 4001), revoked (4003), the credential refused (upgrade answered 401 or 403), or an update
// shutdown granted. Results of `execute` live in the request store, so a request id never runs
// twice and its outcome can be looked up from a later session.
//
// Seams: the connect step (`AgentOptions::connect`, WebSocket over TLS by default) and one clock
// (`AgentOptions::clock`) that every wait and lifetime of the connector and its request store
// reads, so tests run it on a scripted connection and step time by hand.
//
// Threading: everything runs on the one executor given at construction; every member is called
// from coroutines on it (the update loop included). Nothing of a request, a reply or the
// credential is ever logged or put into an error message.
#pragma once

#include "agent/backoff.hpp"
#include "agent/heartbeat.hpp"
#include "agent/identity.hpp"
#include "agent/request_store.hpp"
#include "base/clock.hpp"
#include "net/websocket_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::agent {

struct GatewayRequest;

// What answers the gateway's requests: the local runtime, or a fake in tests. `dispatch` refuses
// a request with a CodedError, whose code becomes the reply's error.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual boost::asio::awaitable<boost::json::object> dispatch(std::string method, boost::json::object params) = 0;
};

enum class AgentStatus { offline, online, reconnecting, update, revoked, replaced, unauthorized };

std::string_view status_name(AgentStatus status);
bool is_final(AgentStatus status);

// Where and as whom to connect: the device identity's websocket_url and device credential.
struct GatewayAccess {
    std::string websocket_url;
    std::string token;
};
GatewayAccess gateway_access(const AgentConfig& config);

struct AgentOptions {
    std::chrono::steady_clock::duration result_ttl = MemoryRequests::default_ttl;
    std::size_t max_requests = MemoryRequests::default_max_requests;
    std::chrono::milliseconds open_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds handshake_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds heartbeat_interval{std::chrono::seconds(15)};
    std::chrono::milliseconds ping_interval{std::chrono::seconds(20)};
    Backoff::Settings backoff;
    // Back-off, heartbeat, handshake time-out, pruning and result lifetimes; empty: the steady clock.
    std::shared_ptr<Clock> clock;
    Backoff::Random random;         // empty: a uniform pseudo-random source
    net::ConnectWebSocket connect;  // empty: net::connect_websocket (WebSocket over TLS)
    std::optional<HostFacts> host;  // empty: this computer's facts
};

class Agent {
public:
    Agent(boost::asio::any_io_executor loop, GatewayAccess access, Dispatcher& runtime, AgentOptions options = {});
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The main loop; returns when the status is final. Failures other than connection failures
    // (network, time-out, refused upgrade, bad handshake or frames) propagate, an InvalidArgument
    // (a programming error or a bad local value) among them.
    boost::asio::awaitable<void> run();

    // Asks the agent to stop for an update: true when granted (nothing runs in the store), then
    // the current connection is closed and `run` ends with `update`.
    boost::asio::awaitable<bool> request_update_shutdown();

    // Ends the work that outlives `run`: cancels every execute still running in the request store
    // and waits until it has ended (its processes stopped). Call once `run` has returned or
    // failed, before the dispatcher goes away; afterwards nothing of the agent uses it.
    boost::asio::awaitable<void> shutdown();

    // The reply to one request message; never fails except by cancellation.
    boost::asio::awaitable<boost::json::object> handle(boost::json::object message);

    // Serves one open connection until it ends.
    boost::asio::awaitable<void> session(std::shared_ptr<net::WebSocketConnection> ws);

    boost::json::object heartbeat_payload() const;
    MemoryRequests& requests() { return requests_; }
    AgentStatus status() const { return status_; }
    const std::string& boot_id() const { return boot_id_; }

private:
    boost::asio::awaitable<boost::json::object> answer(GatewayRequest request);
    boost::asio::awaitable<void> reply_task(std::shared_ptr<net::WebSocketConnection> ws, boost::json::object message);
    boost::asio::awaitable<void> heartbeat_task(std::shared_ptr<net::WebSocketConnection> ws);
    boost::asio::awaitable<void> pruning_task();
    boost::asio::awaitable<std::optional<std::string>> receive_handshake(net::WebSocketConnection& ws);
    boost::asio::awaitable<void> attempt();
    boost::asio::awaitable<void> backoff_wait(Clock::duration wait);
    void set_status(AgentStatus status);

    boost::asio::any_io_executor loop_;
    GatewayAccess access_;
    Dispatcher& runtime_;
    AgentOptions options_;
    std::shared_ptr<Clock> clock_;
    net::ConnectWebSocket connect_;
    std::string boot_id_;
    HostFacts host_;
    MemoryRequests requests_;
    Backoff backoff_;
    AgentStatus status_ = AgentStatus::offline;
    bool accepting_ = true;
    std::shared_ptr<net::WebSocketConnection> socket_;
    struct Waits;
    std::unique_ptr<Waits> waits_;
};

}  // namespace quorlen::agent
