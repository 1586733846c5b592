// The desktop shell in the test's own process, the way `ui` runs it: a DesktopController and its
// LocalServer on a loopback port, in front of the test gateway (OAuth, enrollment, health) on
// loopback HTTPS. The process takes over the installed harness's environment (private home, XDG
// folders, the stand-in systemctl first on the search path, trust in the gateway's CA) before any
// thread starts, and restores its own at the end. Agents start from the built `quorlen-agent`,
// which counts as packaged. The system browser is a recorder; the test plays the browser.
#pragma once

#include "desktop/desktop_controller.hpp"
#include "desktop/local_server.hpp"
#include "integration/installed/harness.hpp"
#include "integration/installed/live_gateway.hpp"
#include "net/http_message.hpp"
#include "support/gateway/oauth_endpoints.hpp"

#include <boost/json/object.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::testing {

// Saves the process environment, takes over the harness's, and puts the saved one back.
class ProcessEnvironment {
public:
    explicit ProcessEnvironment(const AppHarness& harness);
    ~ProcessEnvironment();

private:
    std::vector<std::string> saved_;
};

class DesktopRig {
public:
    DesktopRig();
    ~DesktopRig();

    AppHarness harness;
    std::filesystem::path state;                   // prepared, not enrolled
    std::filesystem::path webui;                   // a minimal web UI
    std::atomic<std::int64_t> now{1'900'000'000};  // the account's clock

    const std::string& gateway() const { return gateway_origin_; }
    LiveGateway& live() { return *live_; }
    OAuthEndpoints& oauth() { return *oauth_; }

    // Builds the controller and its server on `state` (for `gateway` unless an identity says
    // otherwise) and starts serving; a second call replaces both.
    // `adjust` may change the controller's system (its update service, say) before it is built.
    void serve(const std::optional<std::string>& gateway = std::nullopt,
               const std::function<void(desktop::ControllerSystem&)>& adjust = {});
    desktop::DesktopController& controller() { return *controller_; }
    desktop::LocalServer& server() { return *server_; }

    std::vector<std::string> opened() const;  // pages handed to the system browser
    void refuse_browser(bool refuse) { refuse_browser_ = refuse; }
    int exits() const { return exits_; }

    // One request to the local server; `headers` come first, then Host, which the client adds
    // unless one is given.
    net::HttpResponse request(const std::string& method, const std::string& target, net::HttpHeaders headers = {},
                              std::string body = {});
    // An API request with the session and, for POST, the JSON content type.
    net::HttpResponse api(const std::string& method, const std::string& path, std::string body = {});
    boost::json::object status();

    // Plays the browser from an authorization URL: the gateway's redirect, the local callback and
    // its redirect to the completion page, whose answer is returned.
    net::HttpResponse sign_in_at(const std::string& authorization_url);
    // The callback URL the gateway's authorization page sends the browser to.
    std::string callback_of(const std::string& authorization_url);

private:
    std::unique_ptr<ProcessEnvironment> environment_;
    std::unique_ptr<LiveGateway> live_;
    std::unique_ptr<OAuthEndpoints> oauth_;
    std::string gateway_origin_;
    std::shared_ptr<desktop::DesktopController> controller_;
    std::unique_ptr<desktop::LocalServer> server_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::atomic<bool> refuse_browser_{false};
    std::atomic<int> exits_{0};
};

// The value of a response header (first of that name), or "".
std::string header_of(const net::HttpResponse& response, const std::string& name);

}  // namespace quorlen::testing
