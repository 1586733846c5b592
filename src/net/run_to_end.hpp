// Blocking exchanges on Beast streams with their time-outs: one asynchronous operation is started
// on an io_context that belongs to the calling thread alone and run until it completes, so the
// stream's expiry (tcp_stream::expires_after) bounds it. Internal to net/.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace quorlen::net {

// `start(done)` begins the operation with `done` as its completion handler; returns its error.
template <class Start>
boost::system::error_code run_to_end(boost::asio::io_context& io, Start start) {
    boost::system::error_code result = boost::asio::error::operation_aborted;
    io.restart();
    start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    io.run();
    return result;
}

}  // namespace quorlen::net
