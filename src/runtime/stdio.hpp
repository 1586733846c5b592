// The MCP stdio transport: newline-delimited JSON-RPC messages read from one descriptor, answers
// written to another, one compact JSON message per line.
//
// Every incoming request is handled as its own coroutine, so a ping is answered while a
// tools/call still runs; answers go out whole, one writer at a time, in the order they finish. A
// line that is not JSON gets the JSON-RPC parse error and serving goes on. Blank lines are
// skipped. Nothing but answers is ever written to `out_fd`.
//
// The descriptors stay the caller's: they are duplicated, and the copies are made non-blocking
// (which the shared open file description sees too). At end of input the coroutine returns once
// every request in flight has been answered; when the output is gone (the reader closed it) it
// stops reading and returns after the requests in flight have finished. Cancelling the coroutine
// stops reading at once; requests in flight still finish on their own. Writing to a closed pipe
// must not kill the process, so SIGPIPE is ignored process-wide from the first call on.
//
// Runs on the caller's executor (one event loop); `server` must outlive the returned awaitable and
// every request it started.
#pragma once

#include "core/mcp/server.hpp"

#include <boost/asio/awaitable.hpp>

namespace quorlen::mcp {

boost::asio::awaitable<void> serve_stdio(Server& server, int in_fd, int out_fd);

}  // namespace quorlen::mcp
