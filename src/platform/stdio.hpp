// The byte streams of a stdio transport: input read from one descriptor and output written to
// another, on one event loop.
//
// The descriptors (C runtime descriptors on Windows) stay the caller's: the streams work on
// duplicates that no child process inherits. Writing to an output whose reader has gone fails
// with an error instead of ending the process.
//
// POSIX: the duplicates are made non-blocking (which the shared open file description sees too)
// and served by the reactor; SIGPIPE is ignored process-wide from the first StdioStreams on.
// Windows: pipes and consoles handed over as standard streams are not opened for overlapped I/O,
// so each direction blocks on a thread of its own and completes on the loop.
//
// Every call on the loop's thread. At most one read and one write at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <tuple>

namespace quorlen::platform {

class StdioStreams {
public:
    // Throws OsError when a descriptor cannot be duplicated.
    StdioStreams(const boost::asio::any_io_executor& loop, int in_fd, int out_fd);
    ~StdioStreams();
    StdioStreams(const StdioStreams&) = delete;
    StdioStreams& operator=(const StdioStreams&) = delete;

    // What the input has now, at most the buffer's size. Ends with an error code at end of input
    // (asio::error::eof), on a failure, or with operation_aborted after cancel_read() or when the
    // awaiting coroutine is cancelled.
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(
        boost::asio::mutable_buffer buffer);
    // All of `data`, or an error code when the output is gone.
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write(boost::asio::const_buffer data);
    // Ends a read in progress with operation_aborted.
    void cancel_read() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorlen::platform
