// Plain (unencrypted) WebSocket on the loopback interface: an echo server and a one-message
// client, for the offline self-test of the installed program. Nothing here goes beyond 127.0.0.1,
// consults a proxy or logs.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace quorlen::net {

// A WebSocket server on 127.0.0.1 with a port chosen by the system that sends back every message
// it receives, as it came (text or binary). It serves on a thread of its own from construction
// until destruction, which closes its sockets and joins that thread. Connections are served one
// at a time. Throws boost::system::system_error when it cannot listen.
class LoopbackEchoServer {
public:
    LoopbackEchoServer();
    ~LoopbackEchoServer();
    LoopbackEchoServer(const LoopbackEchoServer&) = delete;
    LoopbackEchoServer& operator=(const LoopbackEchoServer&) = delete;

    unsigned short port() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Connects to ws://127.0.0.1:<port>/ directly, sends `text` as one text message, receives one
// message, closes and returns what it received. Blocks the calling thread for at most `limit`;
// throws TimeoutError past it, boost::system::system_error when the connection fails.
std::string loopback_websocket_exchange(unsigned short port, const std::string& text,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace quorlen::net
