#include "core/mcp/server.hpp"

#include "core/mcp/jsonrpc.hpp"

#include "base/offload.hpp"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

namespace quorlen::mcp {
namespace {

namespace bj = boost::json;

// Newest first; an unknown request gets the newest.
constexpr std::array<std::string_view, 4> kSupportedVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

std::string negotiate(std::string_view requested) {
    for (auto v : kSupportedVersions)
        if (v == requested) return std::string(v);
    return kLatestProtocolVersion;
}

// A failure that becomes a JSON-RPC error answer with this code.
struct RpcFailure {
    std::int64_t code;
    std::string message;
};

bool valid_id(const bj::value& id) { return id.is_string() || id.is_int64() || id.is_uint64(); }

}  // namespace

Server::Server(ServerIdentity identity, ServerHandlers handlers)
    : identity_(std::move(identity)),
      handlers_(std::move(handlers)) {}

bj::value Server::parse_error(const std::string& detail) {
    return jsonrpc::error(nullptr, jsonrpc::kParseError, "Parse error: " + detail);
}

boost::asio::awaitable<std::optional<bj::value>> Server::handle(bj::value message) {
    using namespace jsonrpc;
    if (!message.is_object()) co_return error(nullptr, kInvalidRequest, "Invalid Request: not a JSON object");
    auto& msg = message.as_object();
    const bj::value* id = msg.if_contains("id");
    const bj::value* method = msg.if_contains("method");

    // Answers to requests we never send: nothing to do with them.
    if (!method && (msg.contains("result") || msg.contains("error"))) co_return std::nullopt;
    // A notification never gets an answer, even a malformed one.
    if (!id && method && method->is_string()) {
        co_return std::nullopt;
    }

    bj::value answer_id = id && valid_id(*id) ? *id : bj::value(nullptr);
    const bj::value* version = msg.if_contains("jsonrpc");
    if (!version || !version->is_string() || version->get_string() != "2.0")
        co_return error(answer_id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
    if (!id || !valid_id(*id))
        co_return error(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer");
    if (!method || !method->is_string())
        co_return error(answer_id, kInvalidRequest, "Invalid Request: method must be a string");

    // The message is ours: params and arguments are moved out, not copied (they may carry a
    // file's content).
    bj::object params;
    if (bj::value* p = msg.if_contains("params"); p && !p->is_null()) {
        if (!p->is_object()) co_return error(answer_id, kInvalidParams, "Invalid params: params must be an object");
        params = std::move(p->get_object());
    }

    std::optional<RpcFailure> failure;
    try {
        std::string_view name = method->get_string();
        if (name == "initialize") {
            // Rendering reads the skill folders and the env file: never on the loop.
            std::string instructions;
            if (identity_.instructions) {
                auto render = identity_.instructions;
                instructions = co_await offload(std::move(render));
            }
            co_return result(answer_id, initialize_result(params, std::move(instructions)));
        } else if (name == "ping") {
            co_return result(answer_id, bj::object{});
        } else if (name == "tools/list") {
            co_return result(answer_id, co_await handlers_.list_tools());
        } else if (name == "tools/call") {
            const bj::value* tool = params.if_contains("name");
            if (!tool || !tool->is_string())
                co_return error(answer_id, kInvalidParams, "Invalid params: name must be a string");
            bj::object arguments;
            if (bj::value* a = params.if_contains("arguments")) {
                if (!a->is_object())
                    co_return error(answer_id, kInvalidParams, "Invalid params: arguments must be an object");
                arguments = std::move(a->get_object());
            }
            co_return result(answer_id,
                             co_await handlers_.call_tool(std::string(tool->get_string()), std::move(arguments)));
        } else {
            co_return error(answer_id, kMethodNotFound, "Method not found");
        }
    } catch (const InvalidParams& e) {
        failure = RpcFailure{kInvalidParams, std::string("Invalid params: ") + e.what()};
    } catch (const std::exception& e) {
        // The exception's own text only: handlers never put secrets in their messages.
        failure = RpcFailure{kInternalError, e.what()};
    } catch (...) {
        failure = RpcFailure{kInternalError, "Internal error"};
    }
    co_return error(answer_id, failure->code, failure->message);
}

bj::object Server::initialize_result(const bj::object& params, std::string instructions) const {
    const bj::value* requested = params.if_contains("protocolVersion");
    if (!requested || !requested->is_string()) throw jsonrpc::InvalidParams("protocolVersion must be a string");
    std::string version = negotiate(requested->get_string());

    bj::object server_info{{"name", identity_.name}, {"version", identity_.version}};
    // Implementation.description exists from 2025-11-25 on; older revisions do not know it.
    if (version == kLatestProtocolVersion && !identity_.description.empty())
        server_info["description"] = identity_.description;

    bj::object answer{
        {"protocolVersion", version},
        {"capabilities", bj::object{{"tools", bj::object{{"listChanged", false}}}}},
        {"serverInfo", std::move(server_info)},
    };
    if (identity_.instructions) answer["instructions"] = std::move(instructions);
    return answer;
}

}  // namespace quorlen::mcp
