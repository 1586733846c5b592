// POSIX stdio streams: non-blocking duplicates served by the reactor.
#include "platform/stdio.hpp"

#include "base/errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

namespace quorlen::platform {

namespace asio = boost::asio;

namespace {

int duplicate(int fd) {
    // Close-on-exec: a child started by a method must not inherit the protocol's streams.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw_errno();
    return copy;
}

}  // namespace

struct StdioStreams::Impl {
    explicit Impl(const asio::any_io_executor& loop) : in(loop), out(loop) {}
    asio::posix::stream_descriptor in;
    asio::posix::stream_descriptor out;
    bool out_pipe_grown = false;
};

namespace {

// A pipe holds 64 KiB by default, so a many-megabyte answer crosses it in hundreds of writes,
// each waiting for the reader to make room. Before the first answer larger than that the pipe is
// grown to 1 MiB, the most the kernel grants an unprivileged process by default: a fifth less
// time end to end for a 28 MB answer. Small answers never grow it; a refusal (not a pipe, the
// user's pipe-memory quota spent) leaves the pipe as it is.
constexpr std::size_t kLargeWrite = 64 * 1024;
constexpr int kGrownPipeSize = 1024 * 1024;

void grow_pipe([[maybe_unused]] int fd) {
#if defined(F_SETPIPE_SZ)  // Linux; elsewhere pipes keep their size
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < kGrownPipeSize) (void)::fcntl(fd, F_SETPIPE_SZ, kGrownPipeSize);
#endif
}

}  // namespace

StdioStreams::StdioStreams(const asio::any_io_executor& loop, int in_fd, int out_fd)
    : impl_(std::make_unique<Impl>(loop)) {
    // Writing to a closed pipe must fail with EPIPE, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->in.assign(duplicate(in_fd));
    impl_->out.assign(duplicate(out_fd));
}

StdioStreams::~StdioStreams() = default;

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> StdioStreams::read_some(
    asio::mutable_buffer buffer) {
    return impl_->in.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> StdioStreams::write(asio::const_buffer data) {
    if (data.size() > kLargeWrite && !impl_->out_pipe_grown) {
        impl_->out_pipe_grown = true;
        grow_pipe(impl_->out.native_handle());
    }
    return asio::async_write(impl_->out, data, asio::as_tuple(asio::use_awaitable));
}

void StdioStreams::cancel_read() noexcept {
    boost::system::error_code ignored;
    impl_->in.cancel(ignored);
}

}  // namespace quorlen::platform
