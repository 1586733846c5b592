#include "rig.hpp"

#include "installed/state_dir.hpp"
#include "net/http_client.hpp"
#include "platform/http_client.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdlib>

namespace quorlen::testing {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr auto kLimit = std::chrono::seconds(30);

const char* const kIndex =
    "<!doctype html><html><head><link rel=\"stylesheet\" href=\"/ui/shared-app.css\"></head>"
    "<body data-session=\"@@LOCAL_SESSION@@\"><script src=\"/ui/shared-app.js\"></script></body></html>";

}  // namespace

ProcessEnvironment::ProcessEnvironment(const AppHarness& harness) {
    for (const std::string& entry : harness.environment()) {
        const auto equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        const char* old = std::getenv(name.c_str());
        saved_.push_back(old != nullptr ? name + "=" + old : name);
        ::setenv(name.c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

ProcessEnvironment::~ProcessEnvironment() {
    for (const std::string& entry : saved_) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            ::unsetenv(entry.c_str());
        } else {
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }
}

std::string header_of(const net::HttpResponse& response, const std::string& name) {
    const auto value = net::find_header(response.headers, name);
    return value ? std::string(*value) : std::string();
}

DesktopRig::DesktopRig() {
    // The variables reach this process before any thread of the test runs.
    harness.set_env("SSL_CERT_FILE", (harness.dir() / "gateway-ca.pem").string());
    environment_ = std::make_unique<ProcessEnvironment>(harness);
    live_ = std::make_unique<LiveGateway>(harness);
    gateway_origin_ = live_->origin();
    oauth_ = std::make_unique<OAuthEndpoints>(gateway_origin_, "machine-7", kDeviceToken);
    live_->serve_first([this](const HttpExchange& exchange) { return oauth_->handle(exchange); });
    state = harness.dir() / "state";
    installed::prepare_state(state.string());
    harness.track(state);
    webui = harness.dir() / "webui";
    fs::create_directories(webui);
    write_file(webui / "index.html", kIndex);
    write_file(webui / "app.css.txt", "body{margin:0}\n");
    write_file(webui / "app.js.txt", "\"use strict\";\n");
}

DesktopRig::~DesktopRig() {
    if (server_) server_->stop();
    server_.reset();
    controller_.reset();
    live_.reset();
    environment_.reset();
}

void DesktopRig::serve(const std::optional<std::string>& gateway,
                       const std::function<void(desktop::ControllerSystem&)>& adjust) {
    if (server_) server_->stop();
    server_.reset();
    desktop::ControllerSystem system;
    system.program = installed::AgentProgram{build_dir() / "quorlen-agent", true};
    const auto browser = [this](const std::string& url) {
        if (refuse_browser_) return false;
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        return true;
    };
    system.open_browser = browser;
    system.exit_process = [this] { ++exits_; };
    system.account.open_browser = browser;
    system.account.device_info = [] { return bj::object{{"schema_version", 1}}; };
    system.account.now = [this] { return now.load(); };
    if (adjust) adjust(system);
    controller_ =
        std::make_shared<desktop::DesktopController>(state, gateway.value_or(gateway_origin_), "desk one", system);
    server_ = std::make_unique<desktop::LocalServer>(controller_, webui);
    server_->start();
}

std::vector<std::string> DesktopRig::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

net::HttpResponse DesktopRig::request(const std::string& method, const std::string& target, net::HttpHeaders headers,
                                      std::string body) {
    net::HttpRequest request;
    request.method = method;
    request.target = target;
    request.headers = std::move(headers);
    request.body = std::move(body);
    return net::http_exchange(net::HttpTarget{"127.0.0.1", server_->port()}, request, kLimit);
}

net::HttpResponse DesktopRig::api(const std::string& method, const std::string& path, std::string body) {
    net::HttpHeaders headers{{"X-Local-Session", server_->session()}};
    if (method == "POST") headers.emplace_back("Content-Type", "application/json");
    return request(method, path, std::move(headers), std::move(body));
}

bj::object DesktopRig::status() {
    const net::HttpResponse answer = api("GET", "/app/api/status");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return bj::parse(answer.body).as_object();
}

std::string DesktopRig::callback_of(const std::string& authorization_url) {
    http::Request page;
    page.url = authorization_url;
    page.require_success = false;
    const http::Response answer = http::perform(page);
    EXPECT_EQ(answer.status, 302) << answer.body;
    const std::string* location = answer.header("location");
    return location != nullptr ? *location : std::string();
}

net::HttpResponse DesktopRig::sign_in_at(const std::string& authorization_url) {
    const std::string callback = callback_of(authorization_url);
    const std::string origin = server_->origin();
    EXPECT_TRUE(callback.starts_with(origin + "/oauth/callback?")) << callback;
    const net::HttpResponse back = request("GET", callback.substr(origin.size()));
    EXPECT_EQ(back.status, 303);
    const std::string complete = header_of(back, "Location");
    EXPECT_TRUE(complete.starts_with(origin + "/oauth/complete?")) << complete;
    return request("GET", complete.substr(origin.size()));
}

}  // namespace quorlen::testing
