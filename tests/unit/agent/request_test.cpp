#include "agent/gateway_request.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace quorlen::agent {
namespace {

namespace bj = boost::json;
constexpr std::string_view boot = "0123456789abcdef0123456789abcdef";

bj::object message(std::string_view text) {
    std::string s(text);
    for (std::string::size_type at; (at = s.find("BOOT")) != std::string::npos;) s.replace(at, 4, boot);
    return json::parse(s).as_object();
}

struct Case {
    const char* name;
    const char* text;
    const char* error;  // "" when the request passes
};

// Each case breaks exactly the rule its error names, with everything checked earlier intact, plus
// cases that break two rules to show which comes first.
const Case cases[] = {
    {"rpc ping", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"ping"})", ""},
    {"rpc initialize",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"initialize","params":{}})", ""},
    {"rpc tools/list", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"tools/list"})",
     ""},
    {"rpc list_methods",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"tools/call","params":{"name":"list_methods"}})",
     ""},
    {"rpc instructions",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"tools/call","params":{"name":"get_server_instructions","arguments":{}}})",
     ""},
    {"lookup", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"lookup","request_id":"r-1_A"})", ""},
    {"execute",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"execute","request_id":"r1","method":"tools/call","params":{"name":"call_methods","arguments":{"calls":[]}}})",
     ""},
    {"type reply", R"({"type":"reply","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"ping"})",
     "INVALID_REQUEST"},
    {"no type", R"({"wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"ping"})", "INVALID_REQUEST"},
    {"no wire id", R"({"type":"request","boot_id":"BOOT","action":"rpc","method":"ping"})", "INVALID_REQUEST"},
    {"wire id number", R"({"type":"request","wire_id":7,"boot_id":"BOOT","action":"rpc","method":"ping"})",
     "INVALID_REQUEST"},
    {"wire id empty", R"({"type":"request","wire_id":"","boot_id":"BOOT","action":"rpc","method":"ping"})",
     "INVALID_REQUEST"},
    {"wire id dot", R"({"type":"request","wire_id":"a.b","boot_id":"BOOT","action":"rpc","method":"ping"})",
     "INVALID_REQUEST"},
    {"wire id 65",
     R"({"type":"request","wire_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","boot_id":"BOOT","action":"rpc","method":"ping"})",
     "INVALID_REQUEST"},
    {"wire id 64",
     R"({"type":"request","wire_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","boot_id":"BOOT","action":"rpc","method":"ping"})",
     ""},
    {"older boot",
     R"({"type":"request","wire_id":"w1","boot_id":"ffffffffffffffffffffffffffffffff","action":"rpc","method":"ping"})",
     "AGENT_RESTARTED"},
    {"no boot", R"({"type":"request","wire_id":"w1","action":"rpc","method":"ping"})", "AGENT_RESTARTED"},
    {"params null",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"ping","params":null})",
     "INVALID_ARGUMENTS"},
    {"params array", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"bogus","params":[]})",
     "INVALID_ARGUMENTS"},
    {"params before boot", R"({"type":"request","wire_id":"w1","boot_id":"x","action":"rpc","params":1})",
     "AGENT_RESTARTED"},
    {"lookup no id", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"lookup"})", "INVALID_REQUEST_ID"},
    {"lookup bad id", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"lookup","request_id":"a b"})",
     "INVALID_REQUEST_ID"},
    {"execute no id",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"execute","method":"tools/call","params":{"name":"call_methods"}})",
     "INVALID_REQUEST_ID"},
    {"execute id before method",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"execute","request_id":5,"method":"ping"})",
     "INVALID_REQUEST_ID"},
    {"rpc call_methods",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"tools/call","params":{"name":"call_methods"}})",
     "UNSAFE_RPC"},
    {"rpc read_file",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"tools/call","params":{"name":"read_file"}})",
     "UNSAFE_RPC"},
    {"rpc unknown method",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"resources/list"})", "UNSAFE_RPC"},
    {"rpc no method", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc"})", "UNSAFE_RPC"},
    {"rpc method not text", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":["ping"]})",
     "UNSAFE_RPC"},
    {"execute list_methods",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"execute","request_id":"r1","method":"tools/call","params":{"name":"list_methods"}})",
     "INVALID_EXECUTION"},
    {"execute other method",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"execute","request_id":"r1","method":"ping","params":{"name":"call_methods"}})",
     "INVALID_EXECUTION"},
    {"execute no name",
     R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"execute","request_id":"r1","method":"tools/call"})",
     "INVALID_EXECUTION"},
    {"unknown action", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"delete"})", "INVALID_ACTION"},
    {"no action", R"({"type":"request","wire_id":"w1","boot_id":"BOOT"})", "INVALID_ACTION"},
    {"action not text", R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":1})", "INVALID_ACTION"},
};

TEST(CheckRequest, AppliesTheErrorTableInItsOrder) {
    for (const auto& c : cases) {
        auto check = check_request(message(c.text), boot, true);
        EXPECT_EQ(check.error, c.error) << c.name;
    }
}

TEST(CheckRequest, DrainingComesAfterTheWireIdAndBeforeTheBootId) {
    auto ok = message(R"({"type":"request","wire_id":"w1","boot_id":"BOOT","action":"rpc","method":"ping"})");
    EXPECT_EQ(check_request(ok, boot, false).error, "AGENT_DRAINING");
    auto old_boot = message(R"({"type":"request","wire_id":"w1","boot_id":"x","action":"rpc","method":"ping"})");
    EXPECT_EQ(check_request(old_boot, boot, false).error, "AGENT_DRAINING");
    auto bad_wire = message(R"({"type":"request","wire_id":"","boot_id":"BOOT","action":"rpc","method":"ping"})");
    EXPECT_EQ(check_request(bad_wire, boot, false).error, "INVALID_REQUEST");
}

TEST(CheckRequest, APassingRequestCarriesItsFields) {
    auto check = check_request(message(cases[6].text), boot, true);
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check.request.action, Action::execute);
    EXPECT_EQ(check.request.request_id, "r1");
    EXPECT_EQ(check.request.method, "tools/call");
    EXPECT_EQ(json::compact_ascii(check.request.params), R"({"name":"call_methods","arguments":{"calls":[]}})");

    auto ping = check_request(message(cases[0].text), boot, true);
    ASSERT_TRUE(ping.ok());
    EXPECT_EQ(ping.request.action, Action::rpc);
    EXPECT_TRUE(ping.request.params.empty());
}

TEST(StartReply, EchoesTheWireIdAsReceived) {
    EXPECT_EQ(json::compact_ascii(start_reply(message(R"({"type":"reply","wire_id":"w9"})"), boot)),
              R"({"type":"reply","wire_id":"w9","boot_id":")" + std::string(boot) + R"("})");
    EXPECT_EQ(json::compact_ascii(start_reply(message(R"({"wire_id":[1]})"), boot)),
              R"({"type":"reply","wire_id":[1],"boot_id":")" + std::string(boot) + R"("})");
    EXPECT_EQ(json::compact_ascii(start_reply(message(R"({})"), boot)),
              R"({"type":"reply","wire_id":null,"boot_id":")" + std::string(boot) + R"("})");
}

TEST(ReplyErrorCode, CodedErrorsGiveTheirCodeOtherFailuresAreGeneral) {
    auto code = [](auto failure) { return reply_error_code(std::make_exception_ptr(failure)); };
    EXPECT_EQ(code(CodedError("REQUEST_ID_CONFLICT")), "REQUEST_ID_CONFLICT");
    EXPECT_EQ(code(CodedError("UNSUPPORTED_PUBLIC_TOOL")), "UNSUPPORTED_PUBLIC_TOOL");
    // The code is the field, never read back from a message.
    EXPECT_EQ(code(InvalidValue("REQUEST_ID_CONFLICT")), "INVALID_REQUEST");
    EXPECT_EQ(code(InvalidArgument("UNSUPPORTED_PUBLIC_TOOL")), "INVALID_REQUEST");
    EXPECT_EQ(code(InvalidValue("Invalid thing")), "INVALID_REQUEST");
    EXPECT_EQ(code(OperationError("BROKEN")), "AGENT_OPERATION_FAILED");
    EXPECT_EQ(code(MethodError("SOME_CODE", "message")), "AGENT_OPERATION_FAILED");
    EXPECT_EQ(code(std::runtime_error("UPPER")), "AGENT_OPERATION_FAILED");
}

}  // namespace
}  // namespace quorlen::agent
