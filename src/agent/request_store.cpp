#include "agent/request_store.hpp"

#include "base/errors.hpp"
#include "base/event.hpp"
#include "base/json.hpp"
#include "platform/crypto.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <vector>

namespace quorlen::agent {
namespace asio = boost::asio;
namespace bj = boost::json;
using steady = std::chrono::steady_clock;

struct MemoryRequests::Run {
    explicit Run(const asio::any_io_executor& ex) : wake(ex) {}
    // Set when the work finishes, which wakes every waiter at once.
    Event wake;
    // The work's own cancellation, for `shutdown` only: no waiter is tied to it.
    asio::cancellation_signal stop;
    bool done = false;
    std::optional<bj::object> result;
    std::exception_ptr error;
    std::optional<steady::time_point> completed_at;
};

namespace {

bj::object unknown(std::string_view reason) {
    return bj::object{{"status", "unknown"}, {"reason", reason}, {"replaySafe", false}};
}

}  // namespace

MemoryRequests::MemoryRequests(steady::duration ttl, std::shared_ptr<Clock> clock, std::size_t max_requests)
    : ttl_(ttl),
      clock_(clock ? std::move(clock) : steady_clock()),
      max_requests_(max_requests) {}

MemoryRequests::~MemoryRequests() = default;

asio::awaitable<bj::object> MemoryRequests::execute(std::string request_id, bj::value command, Work work) {
    prune();
    const std::string digest = crypto::sha256_hex(json::canonical(command));
    std::shared_ptr<Run> run;
    if (auto it = entries_.find(request_id); it != entries_.end()) {
        if (it->second.digest != digest) throw CodedError("REQUEST_ID_CONFLICT");
        if (!it->second.run) throw CodedError("RESULT_EXPIRED_NO_REPLAY");
        run = it->second.run;
    } else {
        if (entries_.size() >= max_requests_) throw CodedError("AGENT_REQUEST_CAPACITY");
        auto ex = co_await asio::this_coro::executor;
        run = std::make_shared<Run>(ex);
        entries_.emplace(std::move(request_id), Entry{digest, run});
        // The work is its own coroutine, bound only to the Run's own signal, so no waiter can
        // cancel it. Its completion touches only the shared Run, never the store.
        asio::co_spawn(
            ex, [work = std::move(work)]() -> asio::awaitable<bj::object> { co_return co_await work(); },
            asio::bind_cancellation_slot(run->stop.slot(),
                                         [run, clock = clock_](std::exception_ptr error, bj::object result) {
                                             run->completed_at = clock->now();
                                             if (error) {
                                                 run->error = error;
                                             } else {
                                                 run->result = std::move(result);
                                             }
                                             run->done = true;
                                             run->wake.set();
                                         }));
    }
    co_return co_await wait_for(std::move(run));
}

asio::awaitable<bj::object> MemoryRequests::wait_for(std::shared_ptr<Run> run) {
    // Throws operation_aborted when this waiter is cancelled first; the work goes on.
    if (!run->done) co_await run->wake.wait();
    if (run->error) std::rethrow_exception(run->error);
    co_return *run->result;
}

bj::object MemoryRequests::lookup(const std::string& request_id) {
    prune();
    auto it = entries_.find(request_id);
    if (it == entries_.end() || !it->second.run) return unknown("RESULT_EXPIRED_OR_AGENT_RESTARTED");
    const Run& run = *it->second.run;
    if (!run.done) return bj::object{{"status", "running"}};
    if (run.error) return unknown("EXECUTION_OUTCOME_UNKNOWN");
    return bj::object{{"status", "completed"}, {"result", *run.result}};
}

bool MemoryRequests::has_running() const {
    for (const auto& [id, entry] : entries_) {
        if (entry.run && !entry.run->done) return true;
    }
    return false;
}

asio::awaitable<void> MemoryRequests::shutdown() {
    std::vector<std::shared_ptr<Run>> running;
    for (auto& [id, entry] : entries_) {
        if (entry.run && !entry.run->done) running.push_back(entry.run);
    }
    for (auto& run : running) run->stop.emit(asio::cancellation_type::terminal);
    for (auto& run : running) {
        // The Run is shared, so a waiter reading it later is fine; only its end matters here.
        if (!run->done) co_await run->wake.wait();
    }
}

void MemoryRequests::prune() {
    const auto current = clock_->now();
    for (auto& [id, entry] : entries_) {
        if (entry.run && entry.run->completed_at && current - *entry.run->completed_at >= ttl_) {
            entry.run.reset();
        }
    }
}

}  // namespace quorlen::agent
