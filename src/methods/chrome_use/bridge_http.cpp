#include "methods/chrome_use/bridge_http.hpp"

#include "base/json.hpp"
#include "methods/chrome_use/browser_bridge.hpp"
#include "platform/crypto.hpp"

#include <algorithm>

namespace quorlen::methods::chrome_use {
namespace bj = boost::json;

namespace {

// The request's Origin when it is the extension's (the only one that gets CORS headers).
std::optional<std::string> extension_origin(const net::HttpRequest& request) {
    auto origin = request.header("Origin");
    if (origin && is_extension_origin(*origin)) return std::string(*origin);
    return std::nullopt;
}

net::HttpResponse json_reply(const net::HttpRequest& request, int status, const bj::object& body) {
    net::HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json; charset=utf-8"},
                        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Connection", "close"}};
    if (auto origin = extension_origin(request)) {
        response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    response.body = quorlen::json::compact_utf8(body);
    return response;
}

net::HttpResponse refusal(const net::HttpRequest& request, int status, std::string_view code,
                          std::string_view message) {
    return json_reply(request, status, error_object(code, message));
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class BridgeHandler : public net::HttpHandler {
public:
    BridgeHandler(BrowserBridge& bridge, std::string token)
        : bridge_(bridge),
          expected_("Bearer " + std::move(token)) {}

    std::optional<net::HttpResponse> screen(const net::HttpRequest& head) override {
        // 1. Only this computer, naming the bridge by its address and port (no name that a
        //    rebinding DNS answer could point here).
        const std::string host = "127.0.0.1:" + std::to_string(bridge_.port());
        if (head.peer_address != "127.0.0.1" || net::count_headers(head.headers, "Host") != 1 ||
            *head.header("Host") != host)
            return refusal(head, 403, "BRIDGE_HOST", "Loopback Host required.");
        // 2. No web page, only the extension (or a process without an Origin).
        const auto origins = net::count_headers(head.headers, "Origin");
        if (origins > 1 || (origins == 1 && !is_extension_origin(*head.header("Origin"))))
            return refusal(head, 403, "BRIDGE_ORIGIN", "Web-page origins cannot access the bridge.");
        if (head.method == "OPTIONS") return preflight(head);
        // 3. The pairing token.
        const auto authorization = head.header("Authorization").value_or("");
        if (net::count_headers(head.headers, "Authorization") > 1 ||
            !crypto::constant_time_equal(authorization, expected_))
            return refusal(head, 401, "BRIDGE_AUTH", "Browser pairing authentication required.");
        if (head.method == "POST") {
            const auto length = head.header("Content-Length");
            if (!length || !all_digits(*length) || head.header("Transfer-Encoding"))
                return refusal(head, 400, "BRIDGE_COMMAND", "Content-Length is required");
        } else if (head.method != "GET") {
            return refusal(head, 405, "BRIDGE_ROUTE", "Unknown route.");
        }
        return std::nullopt;
    }

    net::HttpResponse handle(const net::HttpRequest& request) override {
        if (request.method == "GET") {
            if (request.target == "/health") return json_reply(request, 200, health());
            return refusal(request, 404, "BRIDGE_ROUTE", "Unknown route.");
        }
        if (request.body_too_large) return refusal(request, 400, "BRIDGE_COMMAND", "Request body is too large");
        bj::object body;
        try {
            auto parsed = quorlen::json::parse(request.body);
            if (!parsed.is_object()) return refusal(request, 400, "BRIDGE_COMMAND", "JSON object required");
            body = std::move(parsed.get_object());
        } catch (const InvalidArgument& error) {
            return refusal(request, 400, "BRIDGE_COMMAND", error.what());
        }
        try {
            if (request.target == "/browser-control") {
                auto [status, reply] = bridge_.exchange(body);
                return json_reply(request, status, reply);
            }
            if (request.target == "/invoke") return json_reply(request, 200, bridge_.execute(body));
            if (request.target == "/cancel") {
                const auto* id = body.if_contains("id");
                return json_reply(request, 200, bridge_.cancel(id ? *id : bj::value()));
            }
        } catch (const BridgeRefusal& error) {
            return refusal(request, 400, "BRIDGE_COMMAND", error.what());
        }
        return refusal(request, 404, "BRIDGE_ROUTE", "Unknown route.");
    }

private:
    static net::HttpResponse preflight(const net::HttpRequest& head) {
        net::HttpResponse response;
        response.status = 204;
        response.headers = {{"Access-Control-Allow-Origin", std::string(head.header("Origin").value_or(""))},
                            {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                            {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                            {"Content-Length", "0"},
                            {"Connection", "close"}};
        return response;
    }

    bj::object health() {
        bj::object reply;
        reply["service"] = kService;
        reply["protocol"] = kProtocol;
        reply["epoch"] = bridge_.epoch();
        reply["browsers"] = bridge_.browsers();
        return reply;
    }

    BrowserBridge& bridge_;
    const std::string expected_;  // the whole Authorization value
};

}  // namespace

std::shared_ptr<net::HttpHandler> make_bridge_handler(BrowserBridge& bridge, std::string token) {
    return std::make_shared<BridgeHandler>(bridge, std::move(token));
}

}  // namespace quorlen::methods::chrome_use
