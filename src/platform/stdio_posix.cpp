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
};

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
    return asio::async_write(impl_->out, data, asio::as_tuple(asio::use_awaitable));
}

void StdioStreams::cancel_read() noexcept {
    boost::system::error_code ignored;
    impl_->in.cancel(ignored);
}

}  // namespace quorlen::platform
