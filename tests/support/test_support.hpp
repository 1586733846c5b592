// Small helpers shared by the tests: temporary folders, the failure a call ends with, and driving
// the test's io_context (a coroutine to its end, or the loop until a condition holds).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace quorlen::testing {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// What a call ends with, as one line: "succeeded", "MethodError CODE: message", "<Kind> CODE" for
// a CodedError, "<Kind>: message" for another Failure (for example "InvalidValue: Bad value"),
// "OsError: <the system's text>" or "DecodeError: message". Any other exception passes through
// and fails the test.
std::string failure_of(const std::function<void()>& call);

// Whether process `pid` has ended: it no longer exists, or it is a zombie that its new parent has
// not reaped yet. Waits for that at most `limit` (blocking the calling thread).
bool process_ended(int pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `ctx` until `done()` holds or `limit` has passed; returns whether it holds. Returns as soon
// as it holds even while background tasks (readers, observers, timers) keep the loop busy, and
// keeps waiting while the loop has nothing to run, as work may still come from another thread.
bool drive(boost::asio::io_context& ctx, const std::function<bool()>& done,
           std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs what is ready on `ctx`, and what that makes ready, until nothing is (bounded by `limit`):
// what remains waits on a timer, I/O or another thread. Never waits itself, so with fakes on the
// loop (a fake clock, scripted connections) it shows what the code does before time moves on.
void settle(boost::asio::io_context& ctx, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A coroutine spawned on the loop whose outcome the test reads later; `cancel()` emits a terminal
// cancellation into it.
template <class T>
struct Spawned {
    boost::asio::cancellation_signal signal;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
    void cancel() { signal.emit(boost::asio::cancellation_type::terminal); }
};

template <class T>
void spawn_into(boost::asio::io_context& ctx, boost::asio::awaitable<T> work, Spawned<T>& into) {
    auto slot = into.signal.slot();
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(ctx, std::move(work),
                              boost::asio::bind_cancellation_slot(slot, [&into](std::exception_ptr e) {
                                  into.error = e;
                                  if (!e) into.value.emplace();
                                  into.done = true;
                              }));
    } else {
        boost::asio::co_spawn(ctx, std::move(work),
                              boost::asio::bind_cancellation_slot(slot, [&into](std::exception_ptr e, T v) {
                                  into.error = e;
                                  if (!e) into.value.emplace(std::move(v));
                                  into.done = true;
                              }));
    }
}

// Runs `make()` as a coroutine on `ctx` until it finishes and returns its value or rethrows its
// exception. After `limit` (every wait in the tests is bounded) the coroutine is cancelled and the
// call fails.
template <class MakeAwaitable>
auto run_on(boost::asio::io_context& ctx, MakeAwaitable make,
            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    using T = typename decltype(make())::value_type;
    Spawned<T> outcome;
    spawn_into(ctx, make(), outcome);
    if (!drive(
            ctx, [&] { return outcome.done; }, limit)) {
        // The coroutine refers to `outcome`: end it before this frame goes.
        outcome.cancel();
        drive(
            ctx, [&] { return outcome.done; }, std::chrono::seconds(5));
        throw std::runtime_error("coroutine did not finish in time");
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

// Same, on a private io_context.
template <class MakeAwaitable>
auto run(MakeAwaitable make, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    boost::asio::io_context ctx;
    return run_on(ctx, std::move(make), limit);
}

// Paths of the build tree (executables, resources) and of the source tree.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

}  // namespace quorlen::testing
