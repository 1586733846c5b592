#include "agent/connector.hpp"

#include "agent/gateway_request.hpp"
#include "agent/wire.hpp"
#include "base/cancellation.hpp"
#include "base/errors.hpp"
#include "base/event.hpp"
#include "base/json.hpp"
#include "base/task_group.hpp"
#include "core/config.hpp"
#include "net/websocket_client.hpp"
#include "platform/crypto.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace quorlen::agent {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view protocol_version = "1";
constexpr std::uint16_t close_replaced = 4001;
constexpr std::uint16_t close_revoked = 4003;

// Whether a failed attempt is one to retry: the connection closed or broke, the network or the
// operating system failed, something timed out, or the gateway sent something invalid. Within an
// attempt InvalidValue comes only from what the gateway sent (its handshake, its frames): the
// local values were checked when the identity was read, and an address that is no wss:// URL is
// an InvalidArgument. An InvalidArgument is a programming error or a bad local value that no
// reconnection mends, so it ends the loop.
bool is_connection_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error&) {
        return true;
    } catch (const ConnectionFailure&) {
        return true;
    } catch (const TimeoutError&) {
        return true;
    } catch (const TransportError&) {
        return true;
    } catch (const InvalidValue&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<int> refused_status(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const net::UpgradeRefused& e) {
        return e.status();
    } catch (...) {
        return std::nullopt;
    }
}

bool is_handshake(const bj::value& v, std::string_view boot_id) {
    if (!v.is_object()) return false;
    const auto& o = v.get_object();
    auto type = o.find("type");
    auto protocol = o.find("protocol");
    auto boot = o.find("boot_id");
    return o.size() == 3 && type != o.end() && type->value() == "ready" && protocol != o.end() &&
           ((protocol->value().is_int64() && protocol->value().get_int64() == 1) ||
            (protocol->value().is_uint64() && protocol->value().get_uint64() == 1)) &&
           boot != o.end() && boot->value().is_string() && boot->value().get_string() == boot_id;
}

}  // namespace

std::string_view status_name(AgentStatus status) {
    switch (status) {
        case AgentStatus::offline: return "offline";
        case AgentStatus::online: return "online";
        case AgentStatus::reconnecting: return "reconnecting";
        case AgentStatus::update: return "update";
        case AgentStatus::revoked: return "revoked";
        case AgentStatus::replaced: return "replaced";
        case AgentStatus::unauthorized: return "unauthorized";
    }
    return "offline";
}

bool is_final(AgentStatus status) {
    return status == AgentStatus::update || status == AgentStatus::revoked || status == AgentStatus::replaced ||
           status == AgentStatus::unauthorized;
}

GatewayAccess gateway_access(const AgentConfig& config) {
    return GatewayAccess{config.websocket_url(), config.token()};
}

// What a granted update shutdown sets to cut the back-off wait short.
struct Agent::Waits {
    explicit Waits(const asio::any_io_executor& ex) : backoff_cut(ex) {}
    Event backoff_cut;
};

Agent::Agent(asio::any_io_executor loop, GatewayAccess access, Dispatcher& runtime, AgentOptions options)
    : loop_(loop),
      access_(std::move(access)),
      runtime_(runtime),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : steady_clock()),
      connect_(options_.connect ? options_.connect : net::ConnectWebSocket(net::connect_websocket)),
      boot_id_(crypto::random_uuid_hex()),
      host_(options_.host ? *options_.host : local_host_facts()),
      requests_(options_.result_ttl, clock_, options_.max_requests),
      backoff_(options_.backoff, clock_, options_.random),
      waits_(std::make_unique<Waits>(loop)) {}

Agent::~Agent() = default;

void Agent::set_status(AgentStatus status) {
    if (!is_final(status_)) status_ = status;
}

bj::object Agent::heartbeat_payload() const { return agent::heartbeat_payload(boot_id_, host_); }

asio::awaitable<void> Agent::run() {
    TaskGroup pruning(loop_);
    pruning.spawn(pruning_task());
    // However run ends, cancellation included, the pruning stops and no session stays current.
    struct Cleanup {
        TaskGroup& pruning;
        std::shared_ptr<net::WebSocketConnection>& socket;
        ~Cleanup() {
            pruning.cancel_all();
            socket.reset();
        }
    } cleanup{pruning, socket_};

    backoff_ = Backoff(options_.backoff, clock_, options_.random);
    while (!is_final(status_)) {
        backoff_.attempt_started();
        std::exception_ptr failure;
        try {
            co_await attempt();
        } catch (...) {
            failure = std::current_exception();
        }
        if (is_final(status_)) break;
        if (failure) {
            if (co_await is_cancelled()) std::rethrow_exception(failure);
            if (auto status = refused_status(failure); status && (*status == 401 || *status == 403)) {
                set_status(AgentStatus::unauthorized);
                break;
            }
            if (!is_connection_failure(failure)) std::rethrow_exception(failure);
        }
        set_status(AgentStatus::reconnecting);
        co_await backoff_wait(backoff_.next_wait());
    }
}

asio::awaitable<void> Agent::backoff_wait(Clock::duration wait) {
    using namespace asio::experimental::awaitable_operators;
    waits_->backoff_cut.reset();
    auto elapsed = clock_->wait(wait);
    auto cut = waits_->backoff_cut.wait();
    co_await (std::move(elapsed) || std::move(cut));
}

asio::awaitable<void> Agent::attempt() {
    net::WebSocketOptions ws_options;
    ws_options.url = access_.websocket_url;
    ws_options.headers = {
        {"Authorization", "Bearer " + access_.token},
        {"X-Agent-Boot", boot_id_},
        {"X-Agent-Protocol", std::string(protocol_version)},
        {"X-Agent-Version", kPackageVersion},
    };
    ws_options.open_timeout = options_.open_timeout;
    ws_options.ping_interval = options_.ping_interval;
    auto ws = co_await connect_(std::move(ws_options));

    std::exception_ptr failure;
    if (!is_final(status_)) {  // an update shutdown granted while connecting serves no session
        try {
            co_await session(ws);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (auto code = ws->close_code()) {
        if (*code == close_replaced) set_status(AgentStatus::replaced);
        if (*code == close_revoked) set_status(AgentStatus::revoked);
    }
    co_await ws->close();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::optional<std::string>> Agent::receive_handshake(net::WebSocketConnection& ws) {
    using namespace asio::experimental::awaitable_operators;
    auto deadline = clock_->wait(options_.handshake_timeout);
    auto first = co_await (ws.receive() || std::move(deadline));
    if (first.index() == 1) throw TimeoutError("Gateway handshake timed out");
    auto message = std::get<0>(std::move(first));
    if (!message) co_return std::nullopt;
    co_return std::move(message->data);
}

asio::awaitable<void> Agent::session(std::shared_ptr<net::WebSocketConnection> ws) {
    FrameDecoder decoder;
    auto first = co_await receive_handshake(*ws);
    if (!first) co_return;  // closed before the handshake; the caller reads the close code
    bool valid = false;
    try {
        valid = is_handshake(json::parse(*first), boot_id_);
    } catch (const InvalidArgument&) {}
    if (!valid) throw CodedError("INVALID_GATEWAY_HANDSHAKE");
    if (is_final(status_)) co_return;

    socket_ = ws;
    set_status(AgentStatus::online);
    TaskGroup heartbeat(loop_);
    TaskGroup replies(loop_);
    std::exception_ptr failure;
    try {
        // (Vectors are built outside co_await: g++ 12 miscompiles braced lists inside it.)
        std::vector<std::string> payload{heartbeat_payload_text(heartbeat_payload())};
        co_await ws->send(std::move(payload));
        heartbeat.spawn(heartbeat_task(ws));
        while (auto message = co_await ws->receive()) {
            if (!message->binary && message->data == heartbeat_answer_text) continue;
            if (auto request = decoder.feed(message->data)) replies.spawn(reply_task(ws, std::move(*request)));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    heartbeat.cancel_all();
    if (socket_ == ws) socket_.reset();
    set_status(AgentStatus::offline);
    replies.cancel_all();
    // Cancelled tasks end at their next wait; work started by execute goes on in the store. They
    // use this agent, so they are waited for even when this session itself was cancelled (the
    // cancellation stays recorded for the callers above).
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await replies.wait_all();
    co_await asio::this_coro::throw_if_cancelled(true);
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> Agent::heartbeat_task(std::shared_ptr<net::WebSocketConnection> ws) {
    for (;;) {
        bool broken = false;
        try {
            std::vector<std::string> beat{std::string(heartbeat_text)};
            co_await ws->send(std::move(beat));
        } catch (const boost::system::system_error&) {
            broken = true;
        }
        if (broken) {
            if (co_await is_cancelled()) co_return;
            co_await ws->close();
            co_return;
        }
        co_await clock_->wait(options_.heartbeat_interval);
    }
}

asio::awaitable<void> Agent::reply_task(std::shared_ptr<net::WebSocketConnection> ws, bj::object message) {
    bj::object reply = co_await handle(std::move(message));
    if (socket_ != ws) co_return;
    Frames frames;
    try {
        frames = encode_frames(reply);
    } catch (const InvalidArgument&) {
        // A value the wire cannot carry (a non-finite number): the request still gets its one reply.
        reply.erase("value");
        reply["error"] = "AGENT_OPERATION_FAILED";
        frames = encode_frames(reply);
    }
    // Built outside the co_await expression: g++ 12 destroys captures of such temporaries twice.
    std::function<bool()> still_current = [this, ws] { return socket_ == ws; };
    try {
        net::TextBatch batch = std::move(frames).batch();
        co_await ws->send(std::move(batch), std::move(still_current));
    } catch (const boost::system::system_error&) {
        // The connection is gone; the gateway fetches an execute outcome with lookup.
    }
}

asio::awaitable<bj::object> Agent::handle(bj::object message) {
    bj::object reply = start_reply(message, boot_id_);
    RequestCheck check = check_request(message, boot_id_, accepting_);
    if (!check.ok()) {
        reply["error"] = check.error;
        co_return reply;
    }
    std::exception_ptr failure;
    try {
        bj::object value = co_await answer(std::move(check.request));
        reply["value"] = std::move(value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (co_await is_cancelled()) std::rethrow_exception(failure);
        reply["error"] = reply_error_code(failure);
    }
    co_return reply;
}

// (Written without a switch and with every object outside co_await expressions: g++ 12 destroys
// such locals twice in coroutines.)
asio::awaitable<bj::object> Agent::answer(GatewayRequest request) {
    if (request.action == Action::lookup) co_return requests_.lookup(request.request_id);
    if (request.action == Action::rpc)
        co_return co_await runtime_.dispatch(std::move(request.method), std::move(request.params));
    bj::object command;
    command["method"] = "tools/call";
    command["params"] = request.params;
    MemoryRequests::Work work = [&runtime = runtime_, params = std::move(request.params)] {
        return runtime.dispatch("tools/call", params);
    };
    co_return co_await requests_.execute(std::move(request.request_id), std::move(command), std::move(work));
}

asio::awaitable<bool> Agent::request_update_shutdown() {
    accepting_ = false;
    if (requests_.has_running()) {
        accepting_ = true;
        co_return false;
    }
    set_status(AgentStatus::update);
    waits_->backoff_cut.set();
    if (auto ws = socket_) co_await ws->close();
    co_return true;
}

asio::awaitable<void> Agent::shutdown() { co_await requests_.shutdown(); }

asio::awaitable<void> Agent::pruning_task() {
    const auto ttl = std::chrono::duration_cast<std::chrono::milliseconds>(requests_.ttl());
    const auto interval = std::max<std::chrono::milliseconds>(std::min<std::chrono::milliseconds>(10s, ttl), 10ms);
    for (;;) {
        co_await clock_->wait(interval);
        requests_.prune();
    }
}

}  // namespace quorlen::agent
