// The MCP stdio transport: newline-delimited JSON-RPC messages read from one descriptor, answers
// written to another, one compact JSON message per line.
//
// Every incoming request is handled as its own coroutine, so a ping is answered while a
// tools/call still runs; answers go out whole, one writer at a time, in the order they finish. A
// line that is not JSON, or that is longer than `max_line_bytes`, gets the JSON-RPC parse error
// and serving goes on at the next line feed. Blank lines are skipped. Nothing but answers is ever
// written to `out_fd`.
//
// Memory stays bounded whatever the client does: reading pauses while `max_in_flight` requests
// are unanswered or `output_high_water` bytes of answers wait to be written, and a tools/call
// starts only when fewer than `max_tool_calls` are running and the unwritten output is below the
// high-water mark. A tool call keeps its place until its answer has been written.
//
// `notifications/cancelled` naming a request that is still being handled cancels it (its
// coroutine sees the cancellation) and it is never answered.
//
// The descriptors (C runtime descriptors on Windows) stay the caller's; platform/stdio.hpp says
// how they are used. At end of input the requests already read are given `end_of_input_grace` to
// be answered; then the rest are cancelled. When the output is gone (the reader closed it) reading
// stops and the same happens. Cancelling the coroutine stops reading at once and cancels every
// request in flight. In every case the coroutine then waits at most `cancel_grace` for the
// cancelled requests and returns whether every request has finished (false: some are still
// suspended, and what they use must not be destroyed while the loop runs). Writing to a closed
// output ends serving, never the process.
//
// Runs on the caller's executor (one event loop); `server` must outlive the returned awaitable and
// every request it started.
#pragma once

#include "core/mcp/server.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>

namespace quorlen::mcp {

struct StdioLimits {
    std::size_t max_line_bytes = std::size_t{64} << 20;
    std::size_t max_in_flight = 32;
    // One at a time, as in the in-process runtime: a tool call's answer can be many megabytes, and
    // each call in progress holds its answer twice (tree and text) for a moment.
    std::size_t max_tool_calls = 1;
    std::size_t output_high_water = std::size_t{8} << 20;
    std::chrono::milliseconds end_of_input_grace = std::chrono::seconds(5);
    std::chrono::milliseconds cancel_grace = std::chrono::seconds(5);
};

boost::asio::awaitable<bool> serve_stdio(Server& server, int in_fd, int out_fd, StdioLimits limits = {});

}  // namespace quorlen::mcp
