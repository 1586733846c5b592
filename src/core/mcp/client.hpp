// An in-process MCP client connected to a Server through an in-memory channel: every request is
// a real JSON-RPC message that goes through Server::handle, so a request from the gateway takes
// the same road as one from any MCP client.
#pragma once

#include "core/mcp/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorlen::mcp {

class InMemoryClient {
public:
    explicit InMemoryClient(Server& server);

    // Performs initialize + notifications/initialized; returns the initialize result.
    boost::asio::awaitable<boost::json::object> open();
    boost::asio::awaitable<void> ping();
    boost::asio::awaitable<boost::json::object> list_tools();
    boost::asio::awaitable<boost::json::object> call_tool(std::string name, boost::json::object arguments);

private:
    // Sends a request and returns its `result`; a JSON-RPC error becomes a thrown ProtocolError.
    boost::asio::awaitable<boost::json::object> request(std::string method, boost::json::object params);
    Server& server_;
    std::int64_t next_id_ = 1;
};

// A JSON-RPC error answered by the server. It lives with the MCP client: it carries the JSON-RPC
// error code, which means something only in this protocol.
class ProtocolError : public std::runtime_error {
public:
    ProtocolError(std::int64_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    std::int64_t code() const { return code_; }

private:
    std::int64_t code_;
};

}  // namespace quorlen::mcp
