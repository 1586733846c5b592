// Windows stdio streams. Standard handles are pipes, files or consoles that were rarely opened for
// overlapped I/O, so each direction makes its blocking calls on a thread of its own and completes
// on the loop; a read is cancelled with CancelSynchronousIo on that thread.
#include "platform/stdio.hpp"

#include "base/errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

namespace quorlen::platform {

namespace asio = boost::asio;
using boost::system::error_code;
using Outcome = std::tuple<error_code, std::size_t>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// A duplicate that children do not inherit; the caller's descriptor stays open and its own.
HANDLE duplicate(int fd) {
    const auto original = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    HANDLE copy = nullptr;
    if (original == INVALID_HANDLE_VALUE || !::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(),
                                                               &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        throw OsError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
    return copy;
}

error_code to_error(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return {};
        case ERROR_OPERATION_ABORTED: return asio::error::operation_aborted;
        // The other end closed its pipe: for a reader the end of input, for a writer a broken pipe.
        case ERROR_HANDLE_EOF:
        case ERROR_BROKEN_PIPE: return asio::error::eof;
        case ERROR_NO_DATA: return asio::error::broken_pipe;
        default: return error_code(static_cast<int>(error), asio::error::get_system_category());
    }
}

// One direction: its handle and the thread its blocking calls run on.
struct Direction {
    explicit Direction(int fd) : handle(duplicate(fd)) {}
    ~Direction() {
        cancel();
        thread.stop();
        thread.join();
        ::CloseHandle(handle);
    }

    // The flag covers a call about to start; CancelSynchronousIo one that blocks. A cancellation
    // that lands between the two is repeated until the thread has left its call. On the loop's
    // thread, like the start of every call, so a cancellation never reaches a later call.
    void cancel() noexcept {
        if (!busy) return;
        cancelled = true;
        for (int tries = 0; busy && tries < 100; ++tries) {
            if (HANDLE worker = thread_handle.load()) ::CancelSynchronousIo(worker);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    HANDLE handle;
    asio::thread_pool thread{1};
    std::atomic<HANDLE> thread_handle{nullptr};  // set by the thread itself on its first call
    std::atomic<bool> busy{false};
    std::atomic<bool> cancelled{false};
};

// Runs `call(handle, done)` (a Win32 error code back) on the direction's thread and completes on
// the awaiting coroutine's executor. Cancelling the coroutine cancels the call.
template <class Call>
asio::awaitable<Outcome> blocking(Direction& d, Call call) {
    auto initiation = [&d, call](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([&d](asio::cancellation_type) { d.cancel(); });
        d.cancelled = false;
        d.busy = true;
        asio::post(d.thread, [&d, call, slot, handler = std::move(handler)]() mutable {
            if (!d.thread_handle.load()) {
                HANDLE self = nullptr;
                ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS);
                d.thread_handle = self;
            }
            DWORD done = 0;
            const DWORD error = d.cancelled.exchange(false) ? ERROR_OPERATION_ABORTED : call(d.handle, done);
            d.busy = false;
            const auto loop = asio::get_associated_executor(handler);
            asio::post(loop, [slot, handler = std::move(handler), error, done]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move(handler)(to_error(error), static_cast<std::size_t>(done));
            });
        });
    };
    return asio::async_initiate<decltype(use_tuple), void(error_code, std::size_t)>(std::move(initiation), use_tuple);
}

}  // namespace

struct StdioStreams::Impl {
    Impl(int in_fd, int out_fd) : in(in_fd), out(out_fd) {}
    Direction in;
    Direction out;
};

StdioStreams::StdioStreams(const asio::any_io_executor&, int in_fd, int out_fd)
    : impl_(std::make_unique<Impl>(in_fd, out_fd)) {}

StdioStreams::~StdioStreams() = default;

asio::awaitable<Outcome> StdioStreams::read_some(asio::mutable_buffer buffer) {
    auto call = [buffer](HANDLE handle, DWORD& done) -> DWORD {
        const auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
        if (!::ReadFile(handle, buffer.data(), size, &done, nullptr)) return ::GetLastError();
        return done == 0 && size > 0 ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
    };
    return blocking(impl_->in, call);
}

asio::awaitable<Outcome> StdioStreams::write(asio::const_buffer data) {
    auto call = [data](HANDLE handle, DWORD& done) -> DWORD {
        const auto* bytes = static_cast<const char*>(data.data());
        std::size_t written = 0;
        while (written < data.size()) {
            const auto size = static_cast<DWORD>(std::min<std::size_t>(data.size() - written, MAXDWORD));
            DWORD n = 0;
            if (!::WriteFile(handle, bytes + written, size, &n, nullptr)) return ::GetLastError();
            written += n;
        }
        done = static_cast<DWORD>(written);
        return ERROR_SUCCESS;
    };
    return blocking(impl_->out, call);
}

void StdioStreams::cancel_read() noexcept { impl_->in.cancel(); }

}  // namespace quorlen::platform
