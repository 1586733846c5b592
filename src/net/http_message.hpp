// The plain HTTP/1.1 request and response of our loopback server and client: small value types, so
// that nothing outside net/ sees Beast.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlen::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of the header `name` (compared without regard to letter case), if any.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);
// How many headers of that name there are.
std::size_t count_headers(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    std::string method;   // as sent: "GET", "POST", "OPTIONS", ...
    std::string target;   // the whole request target, query included
    HttpHeaders headers;  // names and values as sent, in order
    std::string body;
    // The body was longer than the server's body limit and has not been read; `body` is empty.
    bool body_too_large = false;
    std::string peer_address;  // "127.0.0.1"
    std::uint16_t peer_port = 0;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;  // written as given, in order
    std::string body;
    // Write the status line as HTTP/1.0 (the connection is closed after the answer either way).
    bool http10 = false;
    // Add `Content-Length` when `headers` has none. Off: the end of the connection ends the body.
    bool add_content_length = true;
    // False: no answer at all; the server just closes the connection.
    bool send = true;

    // A response with `Content-Type` and the body.
    static HttpResponse text(int status, std::string content_type, std::string body);
    // Close the connection without answering.
    static HttpResponse none();
};

}  // namespace quorlen::net
