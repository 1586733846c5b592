// Runs an event loop like io_context::run, except that after each burst of work the thread keeps
// polling for up to `linger` before it sleeps.
//
// A request that hops to the worker pool and back, and a client that sends its next request right
// after an answer, would otherwise put the loop thread to sleep and wake it again each time: on
// these machines a sleep and wake-up costs several microseconds of latency, more than the polls
// that replace it. The price is at most `linger` of one core's time after each burst; an idle loop
// sleeps as before. Returns when the loop is stopped or runs out of work.
//
// Call it from the one thread that runs the loop.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace quorlen {

void run_lingering(boost::asio::io_context& loop, std::chrono::microseconds linger);

}  // namespace quorlen
