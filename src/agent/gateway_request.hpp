// The pure rules of one gateway request: which requests are acceptable, what the reply looks like,
// and which error code a failure becomes. No I/O, so the rules are tested and fuzzed on their own.
//
// `check_request` applies the checks in the order of the reply error table: type and wire id,
// draining, boot id, params, then the action's own checks. It never throws for any message.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <string>
#include <string_view>

namespace quorlen::agent {

enum class Action { lookup, rpc, execute };

// A request that passed every check; `params` is an empty object when the message had none.
struct GatewayRequest {
    Action action = Action::rpc;
    std::string request_id;  // lookup and execute
    std::string method;      // rpc and execute
    boost::json::object params;
};

// Either a request or the error code to answer with.
struct RequestCheck {
    GatewayRequest request;
    std::string error;  // empty: `request` is valid
    bool ok() const noexcept { return error.empty(); }
};

// [A-Za-z0-9_-]{1,64}, for wire ids and request ids.
bool is_valid_id(const boost::json::value& value);

RequestCheck check_request(const boost::json::object& message, std::string_view boot_id, bool accepting);

// The reply's leading keys: type, the message's wire_id as received (null when absent), boot_id.
boost::json::object start_reply(const boost::json::object& message, std::string_view boot_id);

// The reply error for a failure: a CodedError gives its code, any other invalid value or argument
// INVALID_REQUEST, anything else AGENT_OPERATION_FAILED.
std::string reply_error_code(std::exception_ptr failure);

}  // namespace quorlen::agent
