#include "bridge_support.hpp"

#include "base/json.hpp"

#include <stdexcept>
#include <thread>

namespace quorlen::testing {

ManualBridgeClock::time_point ManualBridgeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double ManualBridgeClock::wall_ms() const {
    std::lock_guard lock(mutex_);
    return wall_ms_;
}

void ManualBridgeClock::wait_until(std::condition_variable_any& cv, Lock& lock, time_point deadline) const {
    if (now() >= deadline) return;
    cv.wait_for(lock, std::chrono::milliseconds(1));
}

void ManualBridgeClock::advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    wall_ms_ += std::chrono::duration<double, std::milli>(by).count();
}

net::HttpResponse call(std::uint16_t port, const Call& c, std::chrono::milliseconds limit) {
    net::HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    request.body = c.body;
    request.headers.emplace_back("Host", c.host.empty() ? "127.0.0.1:" + std::to_string(port) : c.host);
    if (!c.origin.empty()) request.headers.emplace_back("Origin", c.origin);
    if (!c.token.empty()) request.headers.emplace_back("Authorization", "Bearer " + c.token);
    if (c.method == "POST") request.headers.emplace_back("Content-Type", "application/json");
    return net::http_exchange({"127.0.0.1", port}, request, limit);
}

bj::object post(std::uint16_t port, const std::string& route, const bj::object& body, int* status) {
    Call c;
    c.target = route;
    c.body = json::compact_utf8(body);
    const auto answer = call(port, c, std::chrono::seconds(30));
    if (status) *status = answer.status;
    return json::parse(answer.body).as_object();
}

std::string error_code(const bj::object& outcome) {
    const auto* error = outcome.if_contains("error");
    if (!error) return "";
    return std::string(error->as_object().at("code").as_string());
}

Extension::Extension(std::uint16_t port, std::string browser_id) : port_(port), id_(std::move(browser_id)) {}

bj::object Extension::message(const std::string& action) {
    bj::object m;
    m["action"] = action;
    m["browserId"] = id_;
    return m;
}

bj::object Extension::poll(bool enabled, int* status) {
    auto m = message("poll");
    m["name"] = "Test Chromium";
    m["enabled"] = enabled;
    return post(port_, "/browser-control", m, status);
}

bj::object Extension::claim(const std::string& request_id, const std::string& epoch, int* status) {
    auto m = message("claim");
    m["id"] = request_id;
    m["epoch"] = epoch;
    return post(port_, "/browser-control", m, status);
}

bj::object Extension::check(const std::string& request_id, const std::string& epoch) {
    auto m = message("check");
    m["id"] = request_id;
    m["epoch"] = epoch;
    return post(port_, "/browser-control", m);
}

bj::object Extension::result(const std::string& request_id, const std::string& epoch, const bj::value& result,
                             int* status) {
    auto m = message("result");
    m["id"] = request_id;
    m["epoch"] = epoch;
    m["result"] = result;
    return post(port_, "/browser-control", m, status);
}

std::string Extension::next_request() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        auto reply = poll();
        auto& ids = reply.at("requests").as_array();
        if (!ids.empty()) return std::string(ids.front().as_string());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("no request became ready");
}

}  // namespace quorlen::testing
