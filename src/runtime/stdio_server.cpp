#include "runtime/stdio.hpp"

#include "base/async_mutex.hpp"
#include "base/cancellation.hpp"
#include "base/errors.hpp"
#include "base/event.hpp"
#include "base/json.hpp"
#include "base/task_group.hpp"
#include "core/mcp/jsonrpc.hpp"
#include "platform/stdio.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorlen::mcp {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

// One request being handled, reachable by its id for notifications/cancelled.
struct Request {
    TaskGroup::TaskId task = 0;
    bool cancelled = false;
    bool tool_call = false;
};

// Shared by the reader and every request it started, so requests still in flight when the
// reader is cancelled keep a valid output.
struct Session {
    Session(const asio::any_io_executor& ex, Server& s, int in_fd, int out_fd, StdioLimits l)
        : server(s),
          streams(ex, in_fd, out_fd),
          changed(std::make_shared<Event>(ex)),
          // The hook holds the event, not the session: the group must not own what owns it.
          handling(ex, [changed = changed] { changed->notify(); }),
          limits(l) {}

    // Wakes every coroutine waiting for a change of the counters below, and the first waiting
    // tool call when one could start now (only it: the others would wake to wait again).
    void notify() {
        changed->notify();
        if (!tool_queue.empty() && tool_room()) tool_queue.front()->set();
    }

    // A tool call may produce a large answer, so none starts while the output is backed up.
    bool tool_room() const { return tool_calls < limits.max_tool_calls && unwritten < limits.output_high_water; }

    Server& server;
    platform::StdioStreams streams;
    AsyncMutex write_lock;
    bool output_gone = false;
    std::shared_ptr<Event> changed;
    TaskGroup handling;          // the messages read and not yet finished
    std::size_t tool_calls = 0;  // tool calls started and not yet answered
    std::size_t unwritten = 0;   // bytes of answers waiting for or in the write
    StdioLimits limits;
    std::map<std::string, std::shared_ptr<Request>> requests;  // by compact id, while being handled
    std::deque<std::shared_ptr<Event>> tool_queue;              // tool calls waiting for a place, in arrival order
    // The emptied buffer of an answer line already written, for the next answer: a large answer's
    // worth of fresh pages costs about as much to fault in as the line costs to write.
    std::string spare_line;
};

// Lines up to this size leave their buffer for the next answer; larger ones release it.
constexpr std::size_t kSpareLineKeep = 64u << 20;
// Answers up to this size keep their tree until their line is written.
constexpr std::size_t kSmallAnswer = 64u << 10;

// Waits for the next change; throws operation_aborted when the waiting coroutine is cancelled.
asio::awaitable<void> next_change(const std::shared_ptr<Session>& s) {
    co_await s->changed->wait();
    // Also when a change came at the same moment: a cancelled request must not go on to a tool call.
    auto state = co_await asio::this_coro::cancellation_state;
    if (is_cancelled(state)) throw boost::system::system_error(asio::error::operation_aborted);
}

bool reader_may_go_on(const Session& s) {
    return s.output_gone || (s.handling.size() < s.limits.max_in_flight && s.unwritten < s.limits.output_high_water);
}

asio::awaitable<void> wait_for_reader_room(std::shared_ptr<Session> s) {
    while (!reader_may_go_on(*s)) co_await next_change(s);
}

// Holds one of the tool-call places until it is destroyed.
class ToolSlot {
public:
    explicit ToolSlot(std::shared_ptr<Session> s) : s_(std::move(s)) { ++s_->tool_calls; }
    ToolSlot(const ToolSlot&) = delete;
    ToolSlot& operator=(const ToolSlot&) = delete;
    ~ToolSlot() {
        --s_->tool_calls;
        s_->notify();
    }

private:
    std::shared_ptr<Session> s_;
};

// A waiting tool call's place in the queue, left on every way out (a cancelled waiter passes the
// wake-up on to the next one).
class QueuePlace {
public:
    QueuePlace(std::shared_ptr<Session> s, std::shared_ptr<Event> turn) : s_(std::move(s)), turn_(std::move(turn)) {
        s_->tool_queue.push_back(turn_);
    }
    QueuePlace(const QueuePlace&) = delete;
    QueuePlace& operator=(const QueuePlace&) = delete;
    ~QueuePlace() {
        auto& queue = s_->tool_queue;
        queue.erase(std::find(queue.begin(), queue.end(), turn_));
        s_->notify();
    }

private:
    std::shared_ptr<Session> s_;
    std::shared_ptr<Event> turn_;
};

// Tool calls start in arrival order, each when there is room for it.
asio::awaitable<std::unique_ptr<ToolSlot>> take_tool_slot(std::shared_ptr<Session> s) {
    if (s->tool_queue.empty() && s->tool_room()) co_return std::make_unique<ToolSlot>(s);
    auto turn = std::make_shared<Event>(co_await asio::this_coro::executor);
    QueuePlace place(s, turn);
    while (s->tool_queue.front() != turn || !s->tool_room()) {
        co_await turn->wait();
        turn->reset();
        // Also when the wake-up came at the same moment: a cancelled request must not go on to a tool call.
        auto state = co_await asio::this_coro::cancellation_state;
        if (is_cancelled(state)) throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Taken before the place is left, so that leaving wakes the next call only when there is room.
    auto slot = std::make_unique<ToolSlot>(s);
    co_return slot;
}

// True when no request is in flight any more; gives up after `limit`.
asio::awaitable<bool> wait_for_idle(std::shared_ptr<Session> s, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    asio::steady_timer alarm(co_await asio::this_coro::executor, deadline);
    alarm.async_wait([s](boost::system::error_code) { s->notify(); });
    while (s->handling.size() > 0 && std::chrono::steady_clock::now() < deadline) co_await next_change(s);
    alarm.cancel();
    co_return s->handling.size() == 0;
}

void cancel(Session& s, Request& r) {
    if (r.cancelled) return;
    r.cancelled = true;
    s.handling.cancel(r.task);
}

void cancel_all(const std::shared_ptr<Session>& s) {
    // Copied: a cancelled request may finish, and leave the map, inside emit.
    std::vector<std::shared_ptr<Request>> all;
    for (auto& [id, r] : s->requests) all.push_back(r);
    for (auto& r : all) cancel(*s, *r);
}

// `line` already ends with its line feed: the whole answer goes out from one buffer. Never
// cancelled: a line cut short would corrupt the stream for every later answer.
asio::awaitable<void> write_line(std::shared_ptr<Session> s, std::string line) {
    const std::size_t size = line.size();
    s->unwritten += size;
    {
        auto guard = co_await s->write_lock.lock();
        if (!s->output_gone) {
            auto [ec, n] = co_await s->streams.write(asio::buffer(line));
            if (ec) {
                // Nobody reads the answers any more: stop taking requests.
                s->output_gone = true;
                s->streams.cancel_read();
            }
        }
    }
    s->unwritten -= size;
    if (line.capacity() <= kSpareLineKeep && line.capacity() > s->spare_line.capacity()) {
        line.clear();
        s->spare_line = std::move(line);
    }
    s->notify();
}

// Length of the compact form when no character needs an escape (escapes only lengthen it): the
// answer line is written into one buffer of about this size instead of growing, and copying,
// through every doubling of a many-megabyte text.
std::size_t estimated_size(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::string: return v.get_string().size() + 2;
        case bj::kind::array: {
            std::size_t n = 2 + v.get_array().size();
            for (const bj::value& item : v.get_array()) n += estimated_size(item);
            return n;
        }
        case bj::kind::object: {
            std::size_t n = 2 + v.get_object().size();
            for (const auto& kv : v.get_object()) n += kv.key().size() + 3 + estimated_size(kv.value());
            return n;
        }
        default: return 24;  // the longest number or literal
    }
}

std::string compact_line(const bj::value& answer, std::string line = {}) {
    line.clear();
    line.reserve(estimated_size(answer) + 1);
    json::append_compact_ascii(line, answer);
    line.push_back('\n');
    return line;
}

// Serialises an answer with its line feed; a result that cannot be written (a non-finite number)
// still gets an answer, so a request never goes unanswered.
std::string answer_line(const bj::value& answer, std::string buffer = {}) {
    try {
        return compact_line(answer, std::move(buffer));
    } catch (const std::exception& e) {
        const bj::value* id = answer.is_object() ? answer.get_object().if_contains("id") : nullptr;
        return compact_line(jsonrpc::error(id ? *id : bj::value(nullptr), jsonrpc::kInternalError, e.what()));
    }
}

std::string id_key(const bj::value& id) { return json::compact_ascii(id); }

// Handles one message; `r` is set for a request that notifications/cancelled may reach.
asio::awaitable<void> answer(std::shared_ptr<Session> s, std::shared_ptr<Request> r, bj::value message) {
    std::optional<bj::value> reply;
    std::string failure;
    bj::value id = nullptr;
    if (message.is_object() && message.get_object().contains("method"))
        if (const bj::value* i = message.get_object().if_contains("id")) id = *i;
    std::unique_ptr<ToolSlot> slot;
    try {
        if (r && r->tool_call) slot = co_await take_tool_slot(s);
        reply = co_await s->server.handle(std::move(message));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (r) {
        // From here on no cancellation can reach this request, so its write is never cut short.
        auto it = s->requests.find(id_key(id));
        if (it != s->requests.end() && it->second == r) s->requests.erase(it);
        // A cancelled request is not answered, whatever its handling returned.
        if (r->cancelled) co_return;
    }
    // Server::handle answers handler failures itself; this covers anything that escaped it.
    if (!failure.empty() && !id.is_null()) reply = jsonrpc::error(id, jsonrpc::kInternalError, failure);
    if (!reply) co_return;
    std::string line = answer_line(*reply, std::exchange(s->spare_line, {}));
    // A large answer's tree is no longer needed while its line drains into the pipe; a small one
    // goes after the write, which the client is waiting for.
    if (line.size() > kSmallAnswer) reply.reset();
    co_await write_line(s, std::move(line));
}

bool valid_id(const bj::value& id) { return id.is_string() || id.is_int64() || id.is_uint64(); }

void on_cancelled(const std::shared_ptr<Session>& s, const bj::object& notification) {
    const bj::value* params = notification.if_contains("params");
    if (!params || !params->is_object()) return;
    const bj::value* id = params->get_object().if_contains("requestId");
    if (!id || !valid_id(*id)) return;
    // An unknown id is a request already answered or never sent: nothing to do.
    if (auto it = s->requests.find(id_key(*id)); it != s->requests.end()) cancel(*s, *it->second);
}

asio::awaitable<void> handle_line(std::shared_ptr<Session> s, std::string_view line) {
    line = json::strip_bom(line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) co_return;
    bj::value message;
    std::string parse_failure;
    try {
        message = json::parse(line);
    } catch (const InvalidArgument& e) {
        parse_failure = e.what();
    }
    if (!parse_failure.empty()) {
        co_await write_line(s, answer_line(Server::parse_error(parse_failure)));
        co_return;
    }
    std::shared_ptr<Request> r;
    if (message.is_object()) {
        const bj::object& m = message.get_object();
        const bj::value* method = m.if_contains("method");
        const bj::value* id = m.if_contains("id");
        if (method && method->is_string() && !id && method->get_string() == "notifications/cancelled") {
            on_cancelled(s, m);
            co_return;
        }
        if (method && method->is_string() && id && valid_id(*id)) {
            r = std::make_shared<Request>();
            r->tool_call = method->get_string() == "tools/call";
            // A repeated id stays with the request that used it first.
            if (!s->requests.emplace(id_key(*id), r).second) r.reset();
        }
    }
    const auto task = s->handling.spawn(answer(s, r, std::move(message)));
    if (r) r->task = task;
}

std::string oversized(std::size_t limit) { return "message line longer than " + std::to_string(limit) + " bytes"; }

// Reads lines until end of input, or until the output is gone. Throws operation_aborted when the
// coroutine itself is cancelled.
asio::awaitable<void> read_requests(std::shared_ptr<Session> s) {
    const std::size_t limit = s->limits.max_line_bytes;
    std::vector<char> chunk(65536);
    std::string line;
    bool discarding = false;  // inside a line that went past the limit: skip to its line feed
    // The check before each read matters: a write can fail while no read is pending, and then
    // cancelling the input alone would not stop the next read.
    while (!s->output_gone) {
        auto [ec, n] = co_await s->streams.read_some(asio::buffer(chunk));
        if (ec) {
            if (ec == asio::error::operation_aborted && !s->output_gone)
                throw boost::system::system_error(ec);  // our own coroutine was cancelled
            if (s->output_gone) co_return;
            // End of input (or an unreadable input): a last line without its line feed still counts.
            co_await wait_for_reader_room(s);
            if (discarding) {
                co_await write_line(s, answer_line(Server::parse_error(oversized(limit))));
            } else if (!line.empty()) {
                co_await handle_line(s, line);
            }
            co_return;
        }
        std::string_view data(chunk.data(), n);
        while (!data.empty() && !s->output_gone) {
            const std::size_t end = data.find('\n');
            const std::string_view piece = data.substr(0, end);
            if (!discarding && line.size() + piece.size() > limit) {
                discarding = true;
                std::string().swap(line);  // the memory goes back now, not at the next long line
            }
            if (!discarding) line.append(piece);
            if (end == std::string_view::npos) break;
            data.remove_prefix(end + 1);
            co_await wait_for_reader_room(s);
            if (discarding) {
                discarding = false;
                co_await write_line(s, answer_line(Server::parse_error(oversized(limit))));
            } else {
                co_await handle_line(s, line);
                line.clear();
                if (line.capacity() > chunk.size() * 16) std::string().swap(line);
            }
        }
    }
}

}  // namespace

asio::awaitable<bool> serve_stdio(Server& server, int in_fd, int out_fd, StdioLimits limits) {
    auto s = std::make_shared<Session>(co_await asio::this_coro::executor, server, in_fd, out_fd, limits);
    bool interrupted = false;
    try {
        co_await read_requests(s);
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
        interrupted = true;
    }
    // What follows must run to its end, also after our own cancellation.
    co_await asio::this_coro::reset_cancellation_state();
    if (!interrupted && !s->output_gone && co_await wait_for_idle(s, limits.end_of_input_grace)) co_return true;
    cancel_all(s);
    co_return co_await wait_for_idle(s, limits.cancel_grace);
}

}  // namespace quorlen::mcp
