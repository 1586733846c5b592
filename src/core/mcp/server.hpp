// The MCP protocol layer (JSON-RPC 2.0, protocol revision 2025-11-25): initialize with version
// negotiation, notifications/initialized, ping, tools/list, tools/call, and the standard JSON-RPC
// errors. It knows nothing of tools: the tool server gives it two handlers.
//
// Transport-independent: a transport feeds it one parsed message at a time (or a parse failure)
// and writes back what it returns. Runs on one event loop; `handle` may be in flight several times
// at once (a ping is answered while a tools/call waits).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>

namespace quorlen::mcp {

inline constexpr const char* kLatestProtocolVersion = "2025-11-25";

struct ServerIdentity {
    std::string name;
    std::string version;
    std::string description;
    // Read on every initialize: the instructions are rendered afresh each time.
    std::function<std::string()> instructions;
};

struct ServerHandlers {
    // Returns {"tools": [...]}.
    std::function<boost::asio::awaitable<boost::json::object>()> list_tools;
    // Returns a CallToolResult object. Exceptions become JSON-RPC internal errors.
    std::function<boost::asio::awaitable<boost::json::object>(std::string name, boost::json::object arguments)>
        call_tool;
};

class Server {
public:
    Server(ServerIdentity identity, ServerHandlers handlers);

    // One incoming JSON-RPC message. Returns the response for a request, nothing for a
    // notification or a response.
    boost::asio::awaitable<std::optional<boost::json::value>> handle(boost::json::value message);
    // The JSON-RPC parse error (-32700) for a line that is not JSON.
    static boost::json::value parse_error(const std::string& detail);

    const ServerIdentity& identity() const { return identity_; }
    std::string instructions() const { return identity_.instructions ? identity_.instructions() : std::string(); }

private:
    boost::json::object initialize_result(const boost::json::object& params, std::string instructions) const;

    ServerIdentity identity_;
    ServerHandlers handlers_;
};

}  // namespace quorlen::mcp
