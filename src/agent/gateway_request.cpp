#include "agent/gateway_request.hpp"

#include "base/errors.hpp"

#include <algorithm>

namespace quorlen::agent {

namespace bj = boost::json;

namespace {

const bj::value* find(const bj::object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
}

bool string_equals(const bj::value* v, std::string_view text) { return v && v->is_string() && v->get_string() == text; }

bool is_one_of(const bj::value* v, std::initializer_list<std::string_view> names) {
    return v && v->is_string() &&
           std::find(names.begin(), names.end(), std::string_view(v->get_string())) != names.end();
}

// The MCP requests that cannot change anything on this computer.
bool is_safe_rpc(const bj::value* method, const bj::object& params) {
    if (is_one_of(method, {"initialize", "ping", "tools/list"})) return true;
    return string_equals(method, "tools/call") &&
           is_one_of(find(params, "name"), {"list_methods", "get_server_instructions"});
}

RequestCheck fail(std::string code) {
    RequestCheck c;
    c.error = std::move(code);
    return c;
}

}  // namespace

bool is_valid_id(const bj::value& value) {
    if (!value.is_string()) return false;
    const auto& s = value.get_string();
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

RequestCheck check_request(const bj::object& message, std::string_view boot_id, bool accepting) {
    const bj::value* wire_id = find(message, "wire_id");
    if (!string_equals(find(message, "type"), "request") || !wire_id || !is_valid_id(*wire_id))
        return fail("INVALID_REQUEST");
    if (!accepting) return fail("AGENT_DRAINING");
    if (!string_equals(find(message, "boot_id"), boot_id)) return fail("AGENT_RESTARTED");

    RequestCheck check;
    GatewayRequest& req = check.request;
    if (const bj::value* params = find(message, "params")) {
        if (!params->is_object()) return fail("INVALID_ARGUMENTS");
        req.params = params->get_object();
    }
    const bj::value* action = find(message, "action");
    const bj::value* request_id = find(message, "request_id");
    const bj::value* method = find(message, "method");
    const bool id_ok = request_id && is_valid_id(*request_id);

    if (string_equals(action, "lookup")) {
        if (!id_ok) return fail("INVALID_REQUEST_ID");
        req.action = Action::lookup;
    } else if (string_equals(action, "rpc")) {
        if (!is_safe_rpc(method, req.params)) return fail("UNSAFE_RPC");
        req.action = Action::rpc;
    } else if (string_equals(action, "execute")) {
        if (!id_ok) return fail("INVALID_REQUEST_ID");
        if (!string_equals(method, "tools/call") || !string_equals(find(req.params, "name"), "call_methods"))
            return fail("INVALID_EXECUTION");
        req.action = Action::execute;
    } else {
        return fail("INVALID_ACTION");
    }
    if (id_ok) req.request_id = std::string(request_id->get_string());
    if (method && method->is_string()) req.method = std::string(method->get_string());
    return check;
}

bj::object start_reply(const bj::object& message, std::string_view boot_id) {
    bj::object reply;
    reply["type"] = "reply";
    const bj::value* wire_id = find(message, "wire_id");
    reply["wire_id"] = wire_id ? *wire_id : bj::value(nullptr);
    reply["boot_id"] = boot_id;
    return reply;
}

std::string reply_error_code(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CodedError& e) {
        return e.code();
    } catch (const InvalidValue&) {
        return "INVALID_REQUEST";
    } catch (const InvalidArgument&) {
        return "INVALID_REQUEST";
    } catch (...) {
        return "AGENT_OPERATION_FAILED";
    }
}

}  // namespace quorlen::agent
