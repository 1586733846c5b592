// One gateway message: whatever it holds, the request rules answer with a request or one error
// code of the table, never throw, and a passing request carries valid ids for its action.
#include "agent/gateway_request.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view boot = "0123456789abcdef0123456789abcdef";

const std::set<std::string> codes = {"INVALID_REQUEST",    "AGENT_DRAINING", "AGENT_RESTARTED",   "INVALID_ARGUMENTS",
                                     "INVALID_REQUEST_ID", "UNSAFE_RPC",     "INVALID_EXECUTION", "INVALID_ACTION"};

void check(const boost::json::object& message, bool accepting) {
    using namespace quorlen::agent;
    const RequestCheck result = check_request(message, boot, accepting);
    auto reply = start_reply(message, boot);
    if (reply.size() != 3 || reply.at("type") != "reply") std::abort();
    if (!result.ok()) {
        if (!codes.count(result.error)) std::abort();
        return;
    }
    if (!accepting || !is_valid_id(message.at("wire_id"))) std::abort();
    const auto& r = result.request;
    const bool needs_id = r.action == Action::lookup || r.action == Action::execute;
    if (needs_id != !r.request_id.empty()) std::abort();
    if (needs_id && !is_valid_id(boost::json::value(r.request_id))) std::abort();
    if (r.action == Action::execute && (r.method != "tools/call" || r.params.at("name") != "call_methods"))
        std::abort();
    (void)quorlen::json::compact_ascii(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // Seeds say BOOT where the agent's own boot id belongs, so the deeper checks are reachable.
    for (std::string::size_type at; (at = text.find("BOOT")) != std::string::npos;) text.replace(at, 4, boot);
    boost::json::value value;
    try {
        value = quorlen::json::parse(text);
    } catch (const quorlen::InvalidArgument&) {
        return 0;
    }
    if (!value.is_object()) return 0;
    check(value.get_object(), true);
    check(value.get_object(), false);
    return 0;
}
