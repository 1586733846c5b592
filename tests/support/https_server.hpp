// A small HTTPS server on the loopback interface for tests of the HTTP client and its callers.
//
// It listens on 127.0.0.1 at a free port, serves TLS with a certificate of a TestCa, reads each
// request whole and answers with what the handler returns (optionally after a delay, or dripping
// its body). Every
// request is recorded. It runs on its own thread; the handler is called on that thread. Stopping
// (destruction) closes the listener and every open connection.
#pragma once

#include "support/test_ca.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlen::testing {

struct HttpExchange {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;

    // The first header of that (lower-case) name, or "" when absent.
    std::string header(std::string_view name) const;
};

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait this long before answering
    // When set, the headers go out at once and the body two bytes at a time, this long apart.
    std::chrono::milliseconds drip{0};
};

class HttpsServer {
public:
    using Handler = std::function<HttpAnswer(const HttpExchange&)>;

    HttpsServer(const ServerCertificate& certificate, Handler handler);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    unsigned short port() const;
    // https://<host>:<port>
    std::string origin(std::string_view host = "127.0.0.1") const;
    // Copies of the requests received so far, in arrival order.
    std::vector<HttpExchange> exchanges() const;

    struct State;  // the server's thread, loop and records (defined in the .cpp)

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorlen::testing
