// The test gateway on a loopback port, served from a thread of its own while the program under
// test runs as a child: enrollment from the fleet endpoints, GET /health, and the device status
// answered as the test sets it. The child trusts it through SSL_CERT_FILE.
#pragma once

#include "harness.hpp"
#include "support/gateway/fleet_endpoints.hpp"
#include "support/gateway/gateway_ca.hpp"
#include "support/gateway/release_endpoints.hpp"
#include "support/gateway/test_gateway.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quorlen::testing {

inline const std::string kDeviceToken = "dev1ce-T0KEN_abcdefghijklmnopqrstuvwxyz0123456789";

class LiveGateway {
public:
    // `scripts` answer the agents' WebSocket connections, one each (further ones are refused).
    explicit LiveGateway(AppHarness& harness, std::vector<GatewayScript> scripts = {})
        : gateway_(loop_.get_executor(), ca_.issue_loopback()),
          fleet_(gateway_.origin(), "machine-7", kDeviceToken) {
        gateway_.script(std::move(scripts));
        ca_.write_certificate(harness.dir() / "gateway-ca.pem");
        harness.set_env("SSL_CERT_FILE", (harness.dir() / "gateway-ca.pem").string());
        gateway_.on_http([this](const HttpExchange& exchange) { return answer(exchange); });
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~LiveGateway() {
        boost::asio::post(loop_, [this] { gateway_.stop(); });
        work_.reset();
        loop_.stop();
        thread_.join();
    }

    std::string origin() const { return gateway_.origin(); }
    // The release manifest and artifacts the gateway serves.
    ReleaseEndpoints releases;
    // Endpoints asked before the built-in ones; an answer of nothing passes the request on.
    void serve_first(std::function<std::optional<HttpAnswer>(const HttpExchange&)> endpoints) {
        std::lock_guard lock(mutex_);
        first_ = std::move(endpoints);
    }
    void answer_status(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = {status, std::move(body)};
    }
    std::vector<HttpExchange> exchanges() const {
        std::lock_guard lock(mutex_);
        return exchanges_;
    }

private:
    HttpAnswer answer(const HttpExchange& exchange) {
        {
            std::lock_guard lock(mutex_);
            exchanges_.push_back(exchange);
            if (first_) {
                if (auto answered = first_(exchange)) return std::move(*answered);
            }
            if (exchange.method == "GET" && exchange.target == "/health") return HttpAnswer{200, "{}"};
            if (auto release = releases.answer(exchange)) return *release;
            if (exchange.method == "GET" && exchange.target == "/agent/machine-7/status") {
                const auto auth = exchange.headers.find("authorization");
                if (auth == exchange.headers.end() || auth->second != "Bearer " + kDeviceToken)
                    return HttpAnswer{401, "{}"};
                return HttpAnswer{status_.first, status_.second};
            }
        }
        return fleet_.handle(exchange);
    }

    GatewayCa ca_;
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{loop_.get_executor()};
    TestGateway gateway_;
    FleetEndpoints fleet_;
    mutable std::mutex mutex_;
    std::pair<int, std::string> status_{
        200, R"({"connected": true, "status": "online", "last_seen": "2026-04-01T10:00:00Z"})"};
    std::vector<HttpExchange> exchanges_;
    std::function<std::optional<HttpAnswer>(const HttpExchange&)> first_;
    std::thread thread_;
};

}  // namespace quorlen::testing
