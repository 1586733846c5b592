// The answers of the desktop local server, all through one header step (see local_handler.hpp):
// JSON, files, redirects and the sign-in completion page. Pure; callable from any thread.
#pragma once

#include "net/http_message.hpp"

#include <boost/json/value.hpp>

#include <string>

namespace quorlen::desktop {

// An answer with the common headers after the status line, HTTP/1.0 without Content-Length.
net::HttpResponse answer(int status, const char* content_type, std::string body);
// Compact UTF-8 JSON.
net::HttpResponse json_answer(int status, const boost::json::value& body);
// {"error": message}
net::HttpResponse error_answer(int status, const std::string& message);
// 303 to `location`, without a body.
net::HttpResponse redirect(const std::string& location);

// The one-line HTML page that ends a browser sign-in.
std::string completion_page(bool succeeded);

}  // namespace quorlen::desktop
