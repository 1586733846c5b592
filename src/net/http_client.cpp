#include "net/http_client.hpp"

#include "net/run_to_end.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace quorlen::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

[[noreturn]] void fail(const error_code& ec, const std::string& where) {
    if (ec == beast::error::timeout) throw TimeoutError("No answer in time from " + where);
    if (ec == asio::error::connection_refused) throw ConnectionRefused("Connection refused by " + where);
    throw TransportError("HTTP exchange with " + where + " failed: " + ec.message());
}

}  // namespace

HttpResponse http_exchange(const HttpTarget& to, const HttpRequest& request, std::chrono::milliseconds timeout,
                           std::size_t body_limit) {
    error_code ec;
    const auto ip = asio::ip::make_address(to.address, ec);
    if (ec) throw InvalidArgument("Not a numeric IP address: " + to.address);
    const tcp::endpoint endpoint(ip, to.port);
    const std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    const std::string where = host + ":" + std::to_string(to.port);

    asio::io_context io;
    beast::tcp_stream stream(io);
    // One deadline for the whole exchange: a server that drips cannot stretch it.
    stream.expires_after(timeout);
    if ((ec = run_to_end(io, [&](auto done) { stream.async_connect(endpoint, done); }))) fail(ec, where);
    stream.socket().set_option(tcp::no_delay(true), ec);  // one request: send it at once

    http::request<http::string_body> message;
    message.version(11);
    message.method_string(request.method);
    message.target(request.target);
    for (const auto& [name, value] : request.headers) message.insert(name, value);
    if (!find_header(request.headers, "Host")) message.set(http::field::host, where);
    message.body() = request.body;
    if (!find_header(request.headers, "Content-Length") &&
        (!request.body.empty() || request.method == "POST" || request.method == "PUT"))
        message.content_length(request.body.size());
    if ((ec = run_to_end(io, [&](auto done) { http::async_write(stream, message, done); }))) fail(ec, where);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(body_limit);
    if ((ec = run_to_end(io, [&](auto done) { http::async_read(stream, buffer, parser, done); }))) fail(ec, where);

    auto& answer = parser.get();
    HttpResponse response;
    response.status = static_cast<int>(answer.result_int());
    response.http10 = answer.version() == 10;
    for (const auto& field : answer) response.headers.emplace_back(field.name_string(), field.value());
    response.body = std::move(answer.body());
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return response;
}

}  // namespace quorlen::net
