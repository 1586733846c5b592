// A plain HTTP/1.1 client for servers on this computer's loopback interface (our own bridges and
// local servers): one request per connection, no proxy, no TLS, no redirects.
//
// `http_exchange` connects to the numeric address and port, sends the request (with `Host`
// "<address>:<port>" and `Content-Length` added when absent) and reads the whole answer, all within
// `timeout`. It returns every status as a response; it throws `ConnectionRefused` when nothing
// listens on the port, TimeoutError when the time runs out, and TransportError for any other
// failure (a reset, an answer that cannot be parsed or is longer than `body_limit`). Messages name
// the address and port, never headers or bodies.
//
// Blocks its thread; callable from any thread.
#pragma once

#include "base/errors.hpp"
#include "net/http_message.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorlen::net {

// The system refused the connection: nothing listens there (ECONNREFUSED, WSAECONNREFUSED).
class ConnectionRefused : public ConnectionFailure {
public:
    using ConnectionFailure::ConnectionFailure;
};

struct HttpTarget {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
};

// `request.method`, `target`, `headers` and `body` are sent; its peer fields are ignored. The
// response's `headers` are as received.
HttpResponse http_exchange(const HttpTarget& to, const HttpRequest& request, std::chrono::milliseconds timeout,
                           std::size_t body_limit = 256 * 1024 * 1024);

}  // namespace quorlen::net
