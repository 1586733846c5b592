// Small helpers shared by the tests: temporary folders and running a coroutine to completion.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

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

// What a call ends with, as one line: "succeeded", "MethodError CODE: message" or
// "OsError: <the system's text>".
std::string failure_of(const std::function<void()>& call);

// Whether process `pid` has ended: it no longer exists, or it is a zombie that its new parent has
// not reaped yet. Waits for that at most `limit` (blocking the calling thread).
bool process_ended(int pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `ctx` until `done` is set or `limit` has passed; background work does not keep it going.
inline void drive(boost::asio::io_context& ctx, const bool& done, std::chrono::milliseconds limit) {
    ctx.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && ctx.run_one_until(deadline) > 0) {
    }
}

// Runs `make(ctx)` as a coroutine on `ctx` until it finishes; fails the wait after `limit`
// (every wait in the tests is bounded). Rethrows the coroutine's exception.
template <class MakeAwaitable>
auto run_on(boost::asio::io_context& ctx, MakeAwaitable make,
            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    using Awaitable = decltype(make());
    using T = typename Awaitable::value_type;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(ctx, make(), [&](std::exception_ptr e) { error = e; done = true; });
        drive(ctx, done, limit);
        if (!done) throw std::runtime_error("coroutine did not finish in time");
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        boost::asio::co_spawn(ctx, make(), [&](std::exception_ptr e, T v) {
            error = e;
            if (!e) value.emplace(std::move(v));
            done = true;
        });
        drive(ctx, done, limit);
        if (!done) throw std::runtime_error("coroutine did not finish in time");
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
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
