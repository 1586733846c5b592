#include "methods/chrome_use/browser_bridge.hpp"

#include "base/utf8.hpp"
#include "methods/chrome_use/bridge_http.hpp"
#include "net/http_server.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>

namespace quorlen::methods::chrome_use {
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kListedFor = 75s;        // a browser is listed this long after its last poll
constexpr auto kForgottenAfter = 300s;  // and forgotten this long after it
constexpr auto kCancelHeld = 300s;      // a cancelled id is refused this long
// Longer time-outs are taken as this one, which keeps deadlines and expiresAt representable.
constexpr double kLongestTimeout = 1e9;

constexpr std::string_view kExpired =
    "The request expired. Inspect the existing tab before repeating dispatched input.";
constexpr std::string_view kCancelledMessage =
    "Request cancelled. Earlier input may have completed; inspect before repeating.";
constexpr std::string_view kStopped = "Bridge stopped. Inspect before repeating any input.";

// The message's text for a field that is "taken as text": a string as it is, anything else as
// its JSON form (which can never name a registered request).
std::string as_text(const json::object& message, std::string_view key) {
    const auto* value = message.if_contains(key);
    if (!value) return "None";
    if (const auto* s = value->if_string()) return std::string(*s);
    return json::serialize(*value);
}

bool has_outcome_fields(const json::object& result) {
    return result.contains("value") || result.contains("image") || result.contains("error");
}

}  // namespace

BrowserBridge::BrowserBridge(std::string token, BridgeOptions options)
    : token_(std::move(token)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : real_bridge_clock()),
      epoch_(random_uuid()) {
    if (utf8::count_characters(token_) < 32)
        throw InvalidArgument("A browser pairing credential of at least 32 characters is required");
    net::HttpServerOptions server;
    server.address = "127.0.0.1";
    server.port = options_.port;
    server.body_limit = options_.body_limit;
    server.idle_timeout = 30s;
    server.thread_name = "chrome-use-bridge";
    server_ = std::make_unique<net::HttpServer>(server, make_bridge_handler(*this, token_));
    port_ = server_->port();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
}

BrowserBridge::~BrowserBridge() { close(); }

void BrowserBridge::start() { server_->start(); }

void BrowserBridge::close() {
    {
        Lock lock(mutex_);
        if (closed_) return;
        closed_ = true;
        for (auto& [id, request] : pending_) {
            (void)id;
            if (!request->result) {
                request->result =
                    error_object(request->claimed ? "BROWSER_RESULT_UNCONFIRMED" : "BROWSER_NOT_DISPATCHED", kStopped);
            }
            request->completed = true;
            request->done.notify_all();
        }
        changed_.notify_all();
    }
    server_->stop();
}

bool BrowserBridge::busy(const std::string& browser_id, BridgeClock::time_point now) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
        const auto& r = *entry.second;
        return r.browser_id == browser_id && r.claimed && now < r.deadline;
    });
}

json::array BrowserBridge::browsers() {
    Lock lock(mutex_);
    const auto now = clock_->now();
    json::array listed;
    for (const auto& [id, browser] : browsers_) {
        const bool is_busy = busy(id, now);
        if (now - browser.seen >= kListedFor && !is_busy) continue;
        json::object entry;
        entry["id"] = id;
        entry["name"] = browser.name;
        entry["enabled"] = browser.enabled;
        entry["busy"] = is_busy;
        listed.push_back(std::move(entry));
    }
    return listed;
}

std::shared_ptr<BrowserBridge::Pending> BrowserBridge::find_pending(const std::string& id) const {
    for (const auto& [key, request] : pending_) {
        if (key == id) return request;
    }
    return nullptr;
}

void BrowserBridge::remove_pending(const std::shared_ptr<Pending>& request) {
    std::erase_if(pending_, [&](const auto& entry) { return entry.second == request; });
}

json::object BrowserBridge::execute(const json::object& args) {
    // 1. The request id.
    std::string id;
    if (const auto* rpc = args.if_contains("_rpcId")) {
        if (!rpc->is_string() || !valid_uuid(rpc->get_string())) throw BridgeRefusal("Invalid RPC UUID");
        id = std::string(rpc->get_string());
    } else {
        id = random_uuid();
    }

    // 2. The browser named by the tab, if any.
    std::optional<std::string> chosen;
    const auto* browser_field = args.if_contains("browserId");
    if (browser_field && browser_field->is_null()) browser_field = nullptr;
    const auto* tab_field = args.if_contains("tabId");
    if (tab_field && !tab_field->is_null()) {
        std::optional<std::string> tab_owner;
        if (const auto* tab = tab_field->if_string()) tab_owner = tab_browser(*tab);
        if (!tab_owner) return error_object("BROWSER_TAB_INVALID", "Use the exact tabId returned by tabs.");
        if (browser_field && (!browser_field->is_string() || browser_field->get_string() != *tab_owner))
            return error_object("BROWSER_TARGET_MISMATCH", "browserId does not match tabId.");
        chosen = *tab_owner;
    } else if (browser_field) {
        chosen =
            browser_field->is_string() ? std::string(browser_field->get_string()) : json::serialize(*browser_field);
    }

    // 3. The browser.
    const json::array entries = browsers();
    if (!chosen) {
        if (entries.empty())
            return error_object("BROWSER_OFFLINE", "Load the generated Chrome extension, then call status.");
        if (entries.size() > 1)
            return error_object("BROWSER_REQUIRED",
                                "Supply browserId from status when several browsers are connected.");
        chosen = std::string(entries.front().as_object().at("id").as_string());
    }
    const json::object* entry = nullptr;
    for (const auto& e : entries) {
        if (e.as_object().at("id").as_string() == *chosen) entry = &e.as_object();
    }
    if (!entry) return error_object("BROWSER_OFFLINE", "This browser incarnation is offline; inspect status again.");
    if (!entry->at("enabled").as_bool())
        return error_object("BROWSER_PERMISSION", "Enable the extension and grant its Chrome permissions.");

    // 4. The lifetime.
    double timeout = 60.0;
    if (const auto* t = args.if_contains("timeoutSeconds")) {
        if (!t->is_number()) throw BridgeRefusal("timeoutSeconds must be positive and finite");
        timeout = t->to_number<double>();
        if (!(timeout > 0) || !std::isfinite(timeout))
            throw BridgeRefusal("timeoutSeconds must be positive and finite");
    }
    timeout = std::min(timeout, kLongestTimeout);

    // 5. The command as the browser receives it.
    auto request = std::make_shared<Pending>();
    request->browser_id = *chosen;
    for (const auto& field : args) {
        if (field.key() != "_rpcId") request->command.emplace(field.key(), field.value());
    }
    request->command.insert_or_assign("id", id);
    request->command.insert_or_assign("epoch", epoch_);
    request->command.insert_or_assign("browserId", *chosen);
    request->command.insert_or_assign("expiresAt", static_cast<std::int64_t>(clock_->wall_ms() + timeout * 1000.0));
    const auto lifetime =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));

    Lock lock(mutex_);
    // 6. Registration.
    const auto now = clock_->now();
    request->deadline = now + lifetime;
    if (closed_) return error_object("BROWSER_NOT_DISPATCHED", "Bridge is stopped.");
    if (auto held = cancelled_.find(id); held != cancelled_.end() && now < held->second)
        return error_object("BROWSER_CANCELLED", "Cancelled before dispatch.");
    if (find_pending(id))
        return error_object("BROWSER_DUPLICATE_REQUEST", "This RPC is already pending; it was not replayed.");
    pending_.emplace_back(id, request);
    changed_.notify_all();

    // 7. The outcome, or the end of the lifetime.
    while (!request->completed && clock_->now() < request->deadline)
        clock_->wait_until(request->done, lock, request->deadline);

    // 8. The request leaves the bridge with its outcome.
    remove_pending(request);
    if (request->result) return std::move(*request->result);
    return error_object(request->claimed ? "BROWSER_RESULT_UNCONFIRMED" : "BROWSER_NOT_DISPATCHED", kExpired);
}

json::object BrowserBridge::cancel(const json::value& request_id) {
    if (!request_id.is_string() || !valid_uuid(request_id.get_string()))
        throw BridgeRefusal("An exact RPC UUID is required");
    const std::string id(request_id.get_string());
    Lock lock(mutex_);
    const auto now = clock_->now();
    std::erase_if(cancelled_, [&](const auto& entry) { return entry.second <= now; });
    cancelled_[id] = now + kCancelHeld;
    bool dispatched = false;
    if (auto request = find_pending(id)) {
        dispatched = request->claimed;
        remove_pending(request);
        // A result that already arrived is kept: it is what happened.
        if (!request->result) {
            request->result =
                error_object(dispatched ? "BROWSER_RESULT_UNCONFIRMED" : "BROWSER_CANCELLED", kCancelledMessage);
        }
        request->completed = true;
        request->done.notify_all();
    }
    changed_.notify_all();
    json::object reply;
    reply["cancelled"] = true;
    reply["dispatched"] = dispatched;
    return reply;
}

std::vector<std::string> BrowserBridge::ready_for(const std::string& browser_id, BridgeClock::time_point now) const {
    std::vector<std::string> ready;
    for (const auto& [id, request] : pending_) {
        if (request->browser_id == browser_id && !request->claimed && !request->result && now < request->deadline)
            ready.push_back(id);
    }
    return ready;
}

json::object BrowserBridge::poll(Lock& lock, const std::string& browser_id, const json::object& message) {
    auto now = clock_->now();
    std::erase_if(browsers_, [&](const auto& entry) { return now - entry.second.seen >= kForgottenAfter; });
    std::string name = "Chrome";
    if (const auto* n = message.if_contains("name"); n && n->is_string()) name = std::string(n->get_string());
    const auto* enabled_field = message.if_contains("enabled");
    const bool enabled = enabled_field && enabled_field->is_bool() && enabled_field->get_bool();
    auto known = std::find_if(browsers_.begin(), browsers_.end(), [&](const auto& e) { return e.first == browser_id; });
    if (known == browsers_.end()) {
        browsers_.emplace_back(browser_id, Browser{now, name, enabled});
    } else {
        known->second = Browser{now, name, enabled};
    }

    auto ready = ready_for(browser_id, now);
    const auto until = now + options_.poll_wait;
    while (ready.empty() && !closed_ && enabled && now < until) {
        clock_->wait_until(changed_, lock, until);
        now = clock_->now();
        ready = ready_for(browser_id, now);
    }
    json::array ids;
    if (enabled) {
        for (auto& id : ready) ids.emplace_back(std::move(id));
    }
    json::object reply;
    reply["epoch"] = epoch_;
    reply["protocol"] = kProtocol;
    reply["requests"] = std::move(ids);
    return reply;
}

std::shared_ptr<BrowserBridge::Pending> BrowserBridge::valid_for(const json::object& message,
                                                                 const std::string& browser_id) const {
    auto request = find_pending(as_text(message, "id"));
    if (!request || request->browser_id != browser_id) return nullptr;
    const auto* epoch = message.if_contains("epoch");
    if (!epoch || !epoch->is_string() || epoch->get_string() != epoch_) return nullptr;
    if (clock_->now() >= request->deadline || request->result) return nullptr;
    return request;
}

std::pair<int, json::object> BrowserBridge::exchange(const json::object& message) {
    const auto* browser_field = message.if_contains("browserId");
    if (!browser_field || !browser_field->is_string() || !valid_uuid(browser_field->get_string()))
        throw BridgeRefusal("Browser incarnation UUID required");
    const std::string browser_id(browser_field->get_string());
    const auto* action_field = message.if_contains("action");
    const std::string_view action =
        action_field && action_field->is_string() ? std::string_view(action_field->get_string()) : std::string_view();

    Lock lock(mutex_);
    json::object reply;
    if (action == "poll") return {200, poll(lock, browser_id, message)};
    if (action == "claim") {
        auto request = valid_for(message, browser_id);
        if (request && !request->claimed) {
            request->claimed = true;
            reply["command"] = request->command;
        } else {
            reply["command"] = nullptr;
        }
        return {200, std::move(reply)};
    }
    if (action == "check") {
        auto request = valid_for(message, browser_id);
        reply["allowed"] = request && request->claimed;
        return {200, std::move(reply)};
    }
    if (action == "result") {
        auto request = valid_for(message, browser_id);
        if (!request || !request->claimed) {
            reply["accepted"] = false;
            return {409, std::move(reply)};
        }
        const auto* result = message.if_contains("result");
        if (!result || !result->is_object() || !has_outcome_fields(result->get_object()))
            throw BridgeRefusal("Result with value, image, or error required");
        request->result = result->get_object();
        request->completed = true;
        request->done.notify_all();
        reply["accepted"] = true;
        return {200, std::move(reply)};
    }
    throw BridgeRefusal("Unknown browser-control action");
}

}  // namespace quorlen::methods::chrome_use
