// The browser bridge: a small HTTP server on 127.0.0.1 through which the paired Chrome extension
// long-polls for commands, claims each once and posts its result, and through which this or a
// sibling process dispatches commands and cancels them.
//
// A command is handed to a browser at most once and never replayed: a request id is refused while
// it is registered and for 300 seconds after a cancellation, `claim` hands a command out once, a
// new bridge has a new epoch (so claims of an older one are refused), and a command whose outcome
// is uncertain (expired, cancelled or stopped after a browser claimed it) is reported as
// BROWSER_RESULT_UNCONFIRMED, never as not dispatched.
//
// Threading: every member may be called from any thread. All state is guarded by one
// condition variable over one re-entrant lock. `execute` blocks its caller until the outcome or
// the command's time-out; `exchange` with "poll" blocks at most the poll wait. The HTTP server
// serves each connection on a thread of its own ("chrome-use-bridge" accepts). Refusals (HTTP 400
// on the wire) are thrown as `BridgeRefusal`; outcomes, errors included, are returned as objects.
// Nothing is logged and the token is never shown.
#pragma once

#include "base/errors.hpp"
#include "methods/chrome_use/bridge_clock.hpp"
#include "methods/chrome_use/bridge_protocol.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlen::net {
class HttpServer;
}

namespace quorlen::methods::chrome_use {

// A request the bridge refuses to take; on the wire 400 with BRIDGE_COMMAND and this text.
class BridgeRefusal : public InvalidValue {
public:
    using InvalidValue::InvalidValue;
};

struct BridgeOptions {
    std::uint16_t port = kDefaultPort;  // 0: any free port
    std::chrono::milliseconds poll_wait{std::chrono::seconds(20)};
    std::shared_ptr<BridgeClock> clock;  // absent: the real clocks
    // Longest request body taken (results carry screenshots in base64).
    std::size_t body_limit = 128 * 1024 * 1024;
};

class BrowserBridge {
public:
    // Refuses a token of fewer than 32 characters; binds 127.0.0.1 and the port without taking
    // over a port that another socket listens on (OsError, EADDRINUSE on POSIX).
    BrowserBridge(std::string token, BridgeOptions options = {});
    ~BrowserBridge();  // closes
    BrowserBridge(const BrowserBridge&) = delete;
    BrowserBridge& operator=(const BrowserBridge&) = delete;

    // "http://127.0.0.1:<bound port>"
    const std::string& url() const { return url_; }
    std::uint16_t port() const { return port_; }
    const std::string& epoch() const { return epoch_; }

    // Starts serving; a second call does nothing.
    void start();
    // Gives every open request its stopped outcome, wakes every waiter and stops the server; at
    // most once.
    void close();

    // The browsers that polled in the last 75 seconds, and busy ones whatever their last poll:
    // {"id", "name", "enabled", "busy"}, in order of their first poll.
    boost::json::array browsers();

    // Dispatches one command and waits for its outcome (the browser's result or an error object).
    boost::json::object execute(const boost::json::object& args);
    // {"cancelled": true, "dispatched": whether the removed request had been claimed}.
    boost::json::object cancel(const boost::json::value& request_id);
    // One /browser-control message: the HTTP status and the reply.
    std::pair<int, boost::json::object> exchange(const boost::json::object& message);

private:
    struct Browser {
        BridgeClock::time_point seen;
        std::string name;
        bool enabled = false;
    };
    struct Pending {
        std::string browser_id;
        boost::json::object command;
        BridgeClock::time_point deadline;
        bool claimed = false;
        bool completed = false;
        std::optional<boost::json::object> result;
        std::condition_variable_any done;
    };
    using Lock = BridgeClock::Lock;

    boost::json::object poll(Lock& lock, const std::string& browser_id, const boost::json::object& message);
    std::shared_ptr<Pending> find_pending(const std::string& id) const;
    std::shared_ptr<Pending> valid_for(const boost::json::object& message, const std::string& browser_id) const;
    void remove_pending(const std::shared_ptr<Pending>& request);
    bool busy(const std::string& browser_id, BridgeClock::time_point now) const;
    std::vector<std::string> ready_for(const std::string& browser_id, BridgeClock::time_point now) const;

    const std::string token_;
    const BridgeOptions options_;
    const std::shared_ptr<BridgeClock> clock_;
    const std::string epoch_;

    mutable std::recursive_mutex mutex_;
    std::condition_variable_any changed_;                                    // polls wait here
    std::vector<std::pair<std::string, Browser>> browsers_;                  // in order of first poll
    std::vector<std::pair<std::string, std::shared_ptr<Pending>>> pending_;  // in order of registration
    std::map<std::string, BridgeClock::time_point> cancelled_;               // id -> refused until
    bool closed_ = false;

    std::unique_ptr<net::HttpServer> server_;
    std::uint16_t port_ = 0;
    std::string url_;
};

}  // namespace quorlen::methods::chrome_use
