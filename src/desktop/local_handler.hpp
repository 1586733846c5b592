// The desktop local server's requests: the web UI's files, the sign-in callback and its
// completion page, and the local JSON API over a DesktopController.
//
// Guards, in order: the Host header must be exactly "127.0.0.1:<port>" (a page of another name
// that resolves to this computer cannot reach the API: DNS rebinding), 403 {"error":
// "HOST_FORBIDDEN"}; only GET and POST are served, 405 {"error": "METHOD_NOT_ALLOWED"}; every
// path under /app/api/ needs the header X-Local-Session equal to the server's secret (compared in
// constant time), 403 {"error": "LOCAL_SESSION_REQUIRED"}; a POST with an Origin header other than
// the server's own origin is refused, 403 {"error": "ORIGIN_FORBIDDEN"}; a POST body must be
// declared JSON, framed by Content-Length (at most 65536 bytes; no other transfer coding), and
// parse as a JSON object (empty: {}). The guards that
// need no body run in `screen`, before the body is read.
//
// Every answer goes through one header step: the content type, no caching, no sniffing, no
// referrer, no framing and a content security policy that allows only this server's script,
// stylesheet, images and connections. Answers are HTTP/1.0 without Content-Length; the server
// closes the connection after each. Nothing is logged.
//
// Threads: called on the server's connection threads, several at once; the handler's own state
// is fixed once `set_port` ran (before the server starts accepting).
#pragma once

#include "desktop/desktop_controller.hpp"
#include "net/http_server.hpp"

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorlen::desktop {

inline constexpr std::size_t kMaxBody = 65536;
inline constexpr const char* kSessionPlaceholder = "@@LOCAL_SESSION@@";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

class LocalHandler final : public net::HttpHandler {
public:
    // `webui` is the folder with index.html, app.css.txt and app.js.txt; `session` the secret
    // written into index.html and expected in X-Local-Session.
    LocalHandler(std::shared_ptr<DesktopController> controller, std::filesystem::path webui, std::string session);

    // The port the server listens on; fixes the expected Host and the origin.
    void set_port(std::uint16_t port);
    const std::string& origin() const noexcept { return origin_; }

    std::optional<net::HttpResponse> screen(const net::HttpRequest& head) override;
    net::HttpResponse handle(const net::HttpRequest& request) override;

private:
    net::HttpResponse get(const net::HttpRequest& request);
    net::HttpResponse post(const net::HttpRequest& request);
    net::HttpResponse api_get(std::string_view path);
    std::optional<boost::json::object> api_post(std::string_view path, const boost::json::object& body);
    net::HttpResponse file(const char* name, const char* content_type, bool fill_session);
    bool session_valid(const net::HttpRequest& request) const;

    std::shared_ptr<DesktopController> controller_;
    std::filesystem::path webui_;
    std::string session_;
    std::string session_digest_;
    std::string host_;
    std::string origin_;
};

}  // namespace quorlen::desktop
