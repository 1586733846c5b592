// Outbound HTTPS requests on libcurl.
//
// libcurl is opened at the first request (platform/curl_library.hpp), not linked. When it cannot
// be loaded, every request throws TransportError naming the library and the loader's reason.
//
// Every request carries explicit time-outs, never follows a redirect and verifies the server's
// certificate against OpenSSL's default trust store (SSL_CERT_FILE and SSL_CERT_DIR honoured).
// A status outside 2xx (a 3xx included) throws HttpStatusError unless the request asks for every
// status; a time-out or a transfer slower than its minimum rate throws TimeoutError; an answer
// longer than the request's body limit, and any other failure to talk to the server, throws
// TransportError. Messages name the method and the URL without its query; bodies and headers are
// never logged nor put in messages.
//
// `perform` blocks its thread and may be called from any thread; code on the event loop calls it
// through quorlen::offload (base/offload.hpp).
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlen::http {

struct Timeouts {
    std::chrono::milliseconds connect{15000};
    // Abort when no byte moved in either direction for this long (zero: no bound).
    std::chrono::milliseconds idle{15000};
    // Bound of the whole exchange (zero: no bound).
    std::chrono::milliseconds total{0};
    // Abort when, while bytes are due to move, fewer than `min_rate` bytes per second moved on
    // average over `rate_window`. The wait between a sent request and the first byte of its answer
    // is left to `idle`, so a server may think as long as that. Zero `min_rate`: no bound.
    std::size_t min_rate = 0;
    std::chrono::milliseconds rate_window{30000};

    // A small exchange: the whole of it within `limit`, so a server that drips cannot stretch it.
    static Timeouts exchange(std::chrono::milliseconds limit) { return Timeouts{limit, {}, limit}; }
    // A streamed transfer of any size: `limit` for connecting and without any byte moving, and at
    // least 16 KiB/s over each 30 s of transfer instead of a fixed total.
    static Timeouts streamed(std::chrono::milliseconds limit) {
        return Timeouts{limit, limit, {}, 16 * 1024, std::chrono::seconds(30)};
    }
};

// The body limit of an answer kept in memory when the request names none: ample for JSON.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> bearer;  // sent as "Authorization: Bearer <token>"

    // The body: in memory, or streamed from a file (never loaded whole). At most one of the two.
    std::optional<std::string> body;
    std::optional<std::filesystem::path> body_file;
    std::string content_type;  // empty: no Content-Type header

    Timeouts timeouts;
    // When false, every status comes back as a Response and only transport failures throw.
    bool require_success = true;
    // When set, the body of a 2xx answer is handed over piece by piece instead of being kept; the
    // body of any other answer is kept as usual (so an error page never reaches the stream).
    std::function<void(std::string_view)> on_body;
    // Most bytes of a response body kept in memory (not applied to `on_body`).
    std::size_t max_body = kDefaultBodyLimit;
};

struct Response {
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

    const std::string* header(std::string_view name) const;
    // The body parsed as JSON; throws InvalidValue when it is not JSON.
    boost::json::value json() const;
};

// Body helpers: compact UTF-8 JSON, or application/x-www-form-urlencoded pairs.
void set_json_body(Request& request, const boost::json::value& body);
void set_form_body(Request& request, const std::vector<std::pair<std::string, std::string>>& fields);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

Response perform(const Request& request);

}  // namespace quorlen::http
