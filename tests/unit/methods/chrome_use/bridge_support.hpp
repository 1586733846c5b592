// What the browser bridge tests share: a clock that moves only when the test moves it, and the
// extension's side of the wire played over HTTP on loopback.
#pragma once

#include "methods/chrome_use/bridge_clock.hpp"
#include "methods/chrome_use/browser_bridge.hpp"
#include "net/http_client.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <mutex>
#include <string>

namespace quorlen::testing {

namespace bj = boost::json;

// Waits re-check every millisecond of real time, so a wait ends soon after `advance` passes its
// deadline; nothing waits for the time itself.
class ManualBridgeClock : public methods::chrome_use::BridgeClock {
public:
    time_point now() const override;
    double wall_ms() const override;
    void wait_until(std::condition_variable_any& cv, Lock& lock, time_point deadline) const override;
    void advance(std::chrono::steady_clock::duration by);

private:
    mutable std::mutex mutex_;
    time_point now_{std::chrono::hours(1000)};
    double wall_ms_ = 1.8e12;
};

inline constexpr const char* kToken = "test-pairing-token-0123456789abcdefghijklmnop";
inline constexpr const char* kExtensionOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

// One HTTP request to a bridge on 127.0.0.1, as the extension sends it unless told otherwise.
struct Call {
    std::string method = "POST";
    std::string target{};
    std::string body{};
    std::string host{};  // empty: "127.0.0.1:<port>"
    std::string origin = kExtensionOrigin;
    std::string token = kToken;  // empty: no Authorization header
};
net::HttpResponse call(std::uint16_t port, const Call& c, std::chrono::milliseconds limit = std::chrono::seconds(10));

// POSTs `body` to `route` and parses the reply; `status` receives the HTTP status.
bj::object post(std::uint16_t port, const std::string& route, const bj::object& body, int* status = nullptr);

// The error code of an outcome ("" when it has none).
std::string error_code(const bj::object& outcome);

// The extension's side: polls, claims, checks and posts results for one browser incarnation.
class Extension {
public:
    Extension(std::uint16_t port, std::string browser_id = methods::chrome_use::random_uuid());
    const std::string& id() const { return id_; }
    bj::object poll(bool enabled = true, int* status = nullptr);
    bj::object claim(const std::string& request_id, const std::string& epoch, int* status = nullptr);
    bj::object check(const std::string& request_id, const std::string& epoch);
    bj::object result(const std::string& request_id, const std::string& epoch, const bj::value& result,
                      int* status = nullptr);
    // Polls until a request is ready (bounded); its id.
    std::string next_request();

private:
    bj::object message(const std::string& action);
    std::uint16_t port_;
    std::string id_;
};

}  // namespace quorlen::testing
