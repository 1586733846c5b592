#include "core/mcp/client.hpp"

#include "core/mcp/jsonrpc.hpp"

#include <utility>

namespace quorlen::mcp {

namespace bj = boost::json;

InMemoryClient::InMemoryClient(Server& server) : server_(server) {}

boost::asio::awaitable<bj::object> InMemoryClient::open() {
    bj::object params{
        {"protocolVersion", kLatestProtocolVersion},
        {"capabilities", bj::object{}},
        {"clientInfo", bj::object{{"name", "quorlen-in-process"}, {"version", server_.identity().version}}},
    };
    bj::object answer = co_await request("initialize", std::move(params));
    const bj::value* version = answer.if_contains("protocolVersion");
    if (!version || !version->is_string() || version->get_string() != kLatestProtocolVersion)
        throw ProtocolError(jsonrpc::kInternalError, "The server answered initialize with another protocol version");
    co_await server_.handle(jsonrpc::notification("notifications/initialized"));
    co_return answer;
}

boost::asio::awaitable<void> InMemoryClient::ping() { co_await request("ping", {}); }

boost::asio::awaitable<bj::object> InMemoryClient::list_tools() { co_return co_await request("tools/list", {}); }

boost::asio::awaitable<bj::object> InMemoryClient::call_tool(std::string name, bj::object arguments) {
    // Built outside the co_await: g++ 12 miscompiles initializer lists inside coroutine expressions.
    bj::object params;
    params["name"] = std::move(name);
    params["arguments"] = std::move(arguments);
    co_return co_await request("tools/call", std::move(params));
}

boost::asio::awaitable<bj::object> InMemoryClient::request(std::string method, bj::object params) {
    std::int64_t id = next_id_++;
    auto answer = co_await server_.handle(jsonrpc::request(id, method, std::move(params)));
    if (!answer || !answer->is_object()) throw ProtocolError(jsonrpc::kInternalError, "No answer to " + method);
    auto& obj = answer->get_object();
    const bj::value* answered_id = obj.if_contains("id");
    if (!answered_id || *answered_id != bj::value(id))
        throw ProtocolError(jsonrpc::kInternalError, "Answer to " + method + " carries another id");
    if (const bj::value* err = obj.if_contains("error")) {
        std::int64_t code = jsonrpc::kInternalError;
        std::string message = "JSON-RPC error";
        if (err->is_object()) {
            if (const auto* c = err->get_object().if_contains("code"); c && c->is_int64()) code = c->get_int64();
            if (const auto* m = err->get_object().if_contains("message"); m && m->is_string())
                message = std::string(m->get_string());
        }
        throw ProtocolError(code, message);
    }
    bj::value* result = obj.if_contains("result");
    if (!result || !result->is_object())
        throw ProtocolError(jsonrpc::kInternalError, "Answer to " + method + " has no result");
    co_return std::move(result->get_object());  // a result may hold megabytes of text
}

}  // namespace quorlen::mcp
