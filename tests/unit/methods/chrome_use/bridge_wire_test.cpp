// The bridge's HTTP wire on a real loopback socket: the guards in their order, the body rules,
// the routes and the reply headers. The extension's side is played over HTTP.
#include "bridge_support.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace quorlen::testing {
namespace {

using methods::chrome_use::BridgeOptions;
using methods::chrome_use::BrowserBridge;
using namespace std::chrono_literals;

class BridgeWire : public ::testing::Test {
protected:
    BridgeWire() : bridge(kToken, options()) { bridge.start(); }
    static BridgeOptions options() {
        BridgeOptions o;
        o.port = 0;
        o.poll_wait = 0ms;
        o.body_limit = 64 * 1024;
        return o;
    }
    std::uint16_t port() const { return bridge.port(); }
    BrowserBridge bridge;
};

struct GuardCase {
    const char* name;
    Call call;
    int status;
    const char* code;  // "" for a served request
};

TEST_F(BridgeWire, GuardsComeFirstAndInTheirOrder) {
    const std::string host = "127.0.0.1:" + std::to_string(port());
    const std::vector<GuardCase> cases = {
        {"host name for the loopback",
         {"GET", "/health", "", "localhost:" + std::to_string(port())},
         403,
         "BRIDGE_HOST"},
        {"another port", {"GET", "/health", "", "127.0.0.1:1"}, 403, "BRIDGE_HOST"},
        {"host beats origin and token",
         {"GET", "/health", "", "evil.example", "https://evil.example", ""},
         403,
         "BRIDGE_HOST"},
        {"web page origin", {"GET", "/health", "", host, "https://evil.example"}, 403, "BRIDGE_ORIGIN"},
        {"almost an extension",
         {"GET", "/health", "", host, "chrome-extension://abcdefghijklmnopabcdefghijklmnoq"},
         403,
         "BRIDGE_ORIGIN"},
        {"origin beats token", {"GET", "/health", "", host, "null", ""}, 403, "BRIDGE_ORIGIN"},
        {"no token", {"GET", "/health", "", host, kExtensionOrigin, ""}, 401, "BRIDGE_AUTH"},
        {"wrong token", {"GET", "/health", "", host, kExtensionOrigin, std::string(kToken) + "x"}, 401, "BRIDGE_AUTH"},
        {"no token on an unknown route", {"GET", "/nothing", "", host, kExtensionOrigin, ""}, 401, "BRIDGE_AUTH"},
        {"no origin is a sibling process", {"GET", "/health", "", host, ""}, 200, ""},
        {"extension", {"GET", "/health", "", host}, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call(port(), c.call);
        EXPECT_EQ(answer.status, c.status);
        const auto body = json::parse(answer.body).as_object();
        EXPECT_EQ(error_code(body), c.code);
        EXPECT_EQ(answer.body.find(kToken), std::string::npos);
    }
}

TEST_F(BridgeWire, RepliesCarryTheirHeadersAndHealth) {
    auto answer = call(port(), {"GET", "/health"});
    ASSERT_EQ(answer.status, 200);
    const auto h = [&](const char* name) { return std::string(net::find_header(answer.headers, name).value_or("-")); };
    EXPECT_EQ(h("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(h("Content-Length"), std::to_string(answer.body.size()));
    EXPECT_EQ(h("Cache-Control"), "no-store");
    EXPECT_EQ(h("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(h("Connection"), "close");
    EXPECT_EQ(h("Access-Control-Allow-Origin"), kExtensionOrigin);
    EXPECT_EQ(h("Vary"), "Origin");
    const auto health = json::parse(answer.body).as_object();
    EXPECT_EQ(health.at("service"), "quorlen-mcp-chrome-use");
    EXPECT_EQ(health.at("protocol"), 2);
    EXPECT_EQ(health.at("epoch").as_string(), bridge.epoch());
    EXPECT_TRUE(health.at("browsers").as_array().empty());

    Call sibling{"GET", "/health"};
    sibling.origin = "";
    answer = call(port(), sibling);
    EXPECT_FALSE(net::find_header(answer.headers, "Access-Control-Allow-Origin"));

    // A preflight needs no token.
    Call preflight{"OPTIONS", "/invoke"};
    preflight.token = "";
    answer = call(port(), preflight);
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(h("Access-Control-Allow-Origin"), kExtensionOrigin);
    EXPECT_EQ(h("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(h("Access-Control-Allow-Headers"), "Authorization, Content-Type");
    EXPECT_EQ(h("Content-Length"), "0");
}

// Sends raw bytes with the extension's headers and returns the status line and body.
std::pair<std::string, std::string> raw(std::uint16_t port, const std::string& head_and_body) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(head_and_body));
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    const auto line_end = answer.find("\r\n");
    const auto body_at = answer.find("\r\n\r\n");
    return {answer.substr(0, line_end), body_at == std::string::npos ? "" : answer.substr(body_at + 4)};
}

TEST_F(BridgeWire, BodiesMustBeOneSizedJsonObjectOnAKnownRoute) {
    const std::string head = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                             "\r\nAuthorization: Bearer " + kToken + "\r\n";
    auto chunked = raw(port(), head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.first, "HTTP/1.1 400 Bad Request");
    EXPECT_NE(chunked.second.find("Content-Length is required"), std::string::npos);
    auto no_length = raw(port(), head + "\r\n");
    EXPECT_NE(no_length.second.find("Content-Length is required"), std::string::npos);

    struct Case {
        const char* name;
        std::string target;
        std::string body;
        int status;
        const char* message;  // part of the message
    };
    const std::vector<Case> cases = {
        {"array", "/invoke", "[]", 400, "JSON object required"},
        {"not JSON", "/invoke", "{oops", 400, ""},
        {"empty", "/browser-control", "", 400, ""},
        {"NaN", "/invoke", "{\"x\": NaN}", 400, ""},
        {"too large", "/invoke", "{\"x\": \"" + std::string(70 * 1024, 'a') + "\"}", 400, "too large"},
        {"unknown route", "/nowhere", "{}", 404, "Unknown route."},
        {"a query string is another route", "/invoke?x=1", "{}", 404, "Unknown route."},
        {"unknown action", "/browser-control", "{\"browserId\": \"" + methods::chrome_use::random_uuid() + "\"}", 400,
         "Unknown browser-control action"},
        {"browser id first", "/browser-control", "{\"action\": \"poll\", \"browserId\": \"{x}\"}", 400,
         "Browser incarnation UUID required"},
        {"cancel without id", "/cancel", "{}", 400, "An exact RPC UUID is required"},
        {"invoke with a bad id", "/invoke", "{\"_rpcId\": \"nope\"}", 400, "Invalid RPC UUID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Call post_call;
        post_call.target = c.target;
        post_call.body = c.body;
        const auto answer = call(port(), post_call);
        EXPECT_EQ(answer.status, c.status);
        const auto body = json::parse(answer.body).as_object();
        EXPECT_EQ(error_code(body), c.status == 404 ? "BRIDGE_ROUTE" : "BRIDGE_COMMAND");
        EXPECT_NE(std::string(body.at("error").at("message").as_string()).find(c.message), std::string::npos)
            << answer.body;
    }
    EXPECT_EQ(call(port(), {"GET", "/invoke"}).status, 404);
    EXPECT_EQ(call(port(), {"GET", "/health?full=1"}).status, 404);
}

TEST_F(BridgeWire, ExtensionRoundTripOverHttp) {
    Extension extension(port());
    extension.poll();
    std::thread dispatcher;
    bj::object outcome;
    {
        bj::object command;
        command["action"] = "snapshot";
        command["tabId"] = extension.id() + ":7";
        command["maxNodes"] = 300;
        command["_rpcId"] = methods::chrome_use::random_uuid();
        command["timeoutSeconds"] = 30.0;
        dispatcher = std::thread([&, command] { outcome = post(port(), "/invoke", command); });
    }
    const std::string id = extension.next_request();
    const auto claimed = extension.claim(id, bridge.epoch());
    const auto& command = claimed.at("command").as_object();
    std::vector<std::string> keys;
    for (const auto& field : command) keys.emplace_back(field.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "tabId", "maxNodes", "timeoutSeconds", "id", "epoch",
                                              "browserId", "expiresAt"}));
    EXPECT_EQ(command.at("id").as_string(), id);
    EXPECT_EQ(command.at("epoch").as_string(), bridge.epoch());
    EXPECT_EQ(command.at("browserId").as_string(), extension.id());
    EXPECT_TRUE(command.at("expiresAt").is_int64());
    // Handed out once; checks pass while it runs; results for anything else are refused.
    EXPECT_TRUE(extension.claim(id, bridge.epoch()).at("command").is_null());
    EXPECT_EQ(extension.check(id, bridge.epoch()).at("allowed"), true);
    int status = 0;
    EXPECT_EQ(extension.result(methods::chrome_use::random_uuid(), bridge.epoch(), bj::object{{"value", 1}}, &status)
                  .at("accepted"),
              false);
    EXPECT_EQ(status, 409);
    // A result without value, image or error leaves the request open.
    auto refused = extension.result(id, bridge.epoch(), bj::object{{"ok", true}}, &status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(refused.at("error").at("message"), "Result with value, image, or error required");
    EXPECT_EQ(
        extension.result(id, bridge.epoch(), bj::object{{"value", {{"title", "Ünïcode"}}}}, &status).at("accepted"),
        true);
    EXPECT_EQ(status, 200);
    dispatcher.join();
    EXPECT_EQ(outcome.at("value").at("title"), "Ünïcode");
    // Finished: later results and checks are refused.
    extension.result(id, bridge.epoch(), bj::object{{"value", 2}}, &status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(extension.check(id, bridge.epoch()).at("allowed"), false);
}

}  // namespace
}  // namespace quorlen::testing
