// JSON-RPC 2.0 message shapes shared by the MCP server, the in-memory client and the stdio
// transport: the standard error codes and builders for answers and requests.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorlen::mcp::jsonrpc {

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

// Thrown inside request handling when the params do not fit the method; answered with -32602.
// It lives with the JSON-RPC rules, as the server that catches it answers it with that code.
class InvalidParams : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline boost::json::value result(const boost::json::value& id, boost::json::object result) {
    return boost::json::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

inline boost::json::value error(const boost::json::value& id, std::int64_t code, const std::string& message) {
    return boost::json::object{
        {"jsonrpc", "2.0"}, {"id", id}, {"error", boost::json::object{{"code", code}, {"message", message}}}};
}

inline boost::json::value request(std::int64_t id, const std::string& method, boost::json::object params) {
    return boost::json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

inline boost::json::value notification(const std::string& method) {
    return boost::json::object{{"jsonrpc", "2.0"}, {"method", method}};
}

}  // namespace quorlen::mcp::jsonrpc
