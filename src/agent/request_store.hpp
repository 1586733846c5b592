// The volatile request store: one entry per gateway request id, in memory only. `MemoryRequests`
// is that store (it holds requests' outcomes, not memory figures).
//
// `execute` runs a request's work at most once per id and lets every caller with the same id and
// the same command wait for that one run; `lookup` reads its outcome without waiting. The work runs
// as its own coroutine on the caller's executor, so cancelling a waiter (its session ended) never
// cancels the work. A finished result stays for `ttl` after completion, on the injected clock (the
// connector's); then only the id and the command's digest remain, so the id can never run again.
// At most `max_requests` ids are ever held.
//
// `shutdown` ends it all: it cancels every work still running and returns once each has finished,
// so whatever the work uses may be destroyed afterwards. Waiters of a cancelled work get its
// failure (operation_aborted).
//
// `execute` refuses with a CodedError: REQUEST_ID_CONFLICT, RESULT_EXPIRED_NO_REPLAY,
// AGENT_REQUEST_CAPACITY. A failing work raises its own failure to
// every waiter.
//
// Not thread-safe: use it from the agent's one event loop only.
#pragma once

#include "base/clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorlen::agent {

class MemoryRequests {
public:
    // Starts the work and returns its awaitable outcome. Called at most once per request id.
    using Work = std::function<boost::asio::awaitable<boost::json::object>()>;

    static constexpr std::chrono::seconds default_ttl{300};
    static constexpr std::size_t default_max_requests = 100000;

    explicit MemoryRequests(std::chrono::steady_clock::duration ttl = default_ttl,
                            std::shared_ptr<Clock> clock = {},  // empty: the steady clock
                            std::size_t max_requests = default_max_requests);
    ~MemoryRequests();
    MemoryRequests(const MemoryRequests&) = delete;
    MemoryRequests& operator=(const MemoryRequests&) = delete;

    // The outcome of the work for `request_id`. `command` is digested as canonical JSON; a
    // non-finite number in it fails with InvalidArgument before any entry is made.
    boost::asio::awaitable<boost::json::object> execute(std::string request_id, boost::json::value command, Work work);

    // {"status": "unknown"|"running"|"completed", ...} as the gateway's lookup answer.
    boost::json::object lookup(const std::string& request_id);

    bool has_running() const;

    // Cancels every running work (terminal) and waits until none runs. Not cancellable itself:
    // it waits for as long as the works take to end.
    boost::asio::awaitable<void> shutdown();

    // Drops the results of work that finished at least `ttl` ago.
    void prune();

    std::chrono::steady_clock::duration ttl() const noexcept { return ttl_; }
    std::size_t size() const noexcept { return entries_.size(); }

private:
    // One piece of work: its outcome, when it finished, and the waiters' wake-up. Shared with the
    // spawned work, which may outlive the store.
    struct Run;
    struct Entry {
        std::string digest;
        std::shared_ptr<Run> run;  // none once the result expired (a tombstone)
    };

    static boost::asio::awaitable<boost::json::object> wait_for(std::shared_ptr<Run> run);

    std::chrono::steady_clock::duration ttl_;
    std::shared_ptr<Clock> clock_;
    std::size_t max_requests_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quorlen::agent
