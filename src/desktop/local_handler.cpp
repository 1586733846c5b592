#include "desktop/local_handler.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "desktop/api_errors.hpp"
#include "desktop/local_answers.hpp"
#include "desktop/query.hpp"
#include "platform/crypto.hpp"
#include "platform/paths.hpp"

#include <boost/json.hpp>

#include <cctype>
#include <charconv>

namespace quorlen::desktop {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr std::string_view kApi = "/app/api/";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The digest both sides of the session comparison are reduced to, so that it takes the same time
// whatever the header holds, its length included.
std::string digest(std::string_view text) { return crypto::sha256_hex(text); }

// A text member of a request body; absent (or null) is nothing, another type fails with `invalid`.
std::optional<std::string> text_member(const bj::object& body, const char* member, const char* invalid) {
    const bj::value* value = body.if_contains(member);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) throw InvalidValue(invalid);
    return std::string(value->as_string());
}

net::HttpResponse failure_answer(const std::exception_ptr& failure) {
    const ApiError error = api_error(failure);
    return error_answer(error.status, error.message);
}

}  // namespace

LocalHandler::LocalHandler(std::shared_ptr<DesktopController> controller, fs::path webui, std::string session)
    : controller_(std::move(controller)),
      webui_(std::move(webui)),
      session_(std::move(session)),
      session_digest_(digest(session_)) {}

void LocalHandler::set_port(std::uint16_t port) {
    host_ = "127.0.0.1:" + std::to_string(port);
    origin_ = "http://" + host_;
}

bool LocalHandler::session_valid(const net::HttpRequest& request) const {
    const auto given = request.header("X-Local-Session");
    return crypto::constant_time_equal(digest(given ? *given : std::string_view()), session_digest_);
}

std::optional<net::HttpResponse> LocalHandler::screen(const net::HttpRequest& head) {
    const auto host = head.header("Host");
    if (!host || *host != host_ || net::count_headers(head.headers, "Host") != 1)
        return error_answer(403, "HOST_FORBIDDEN");
    if (head.method != "GET" && head.method != "POST") {
        net::HttpResponse refused = error_answer(405, "METHOD_NOT_ALLOWED");
        refused.headers.emplace_back("Allow", "GET, POST");
        return refused;
    }
    if (head.method == "GET") return std::nullopt;

    const std::string_view path = split_target(head.target).path;
    if (!path.starts_with(kApi)) return error_answer(404, "NOT_FOUND");
    if (!session_valid(head)) return error_answer(403, "LOCAL_SESSION_REQUIRED");
    if (const auto origin = head.header("Origin"); origin && *origin != origin_)
        return error_answer(403, "ORIGIN_FORBIDDEN");
    // Exactly Content-Length bytes make the body: a body framed any other way is refused.
    if (head.header("Transfer-Encoding")) return error_answer(400, "INVALID_BODY");
    std::size_t length = 0;
    if (const auto declared = head.header("Content-Length")) {
        const auto [end, error] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
        if (error != std::errc() || end != declared->data() + declared->size() || declared->empty() ||
            length > kMaxBody)
            return error_answer(400, "INVALID_BODY");
    }
    const auto type = head.header("Content-Type");
    if (!type || !lower(*type).starts_with("application/json")) return error_answer(400, "JSON_REQUIRED");
    return std::nullopt;
}

net::HttpResponse LocalHandler::handle(const net::HttpRequest& request) {
    // `screen` has let only these through; a handler called without it still refuses the rest.
    if (auto refused = screen(request)) return std::move(*refused);
    return request.method == "GET" ? get(request) : post(request);
}

net::HttpResponse LocalHandler::get(const net::HttpRequest& request) {
    const auto [path, query] = split_target(request.target);
    if (path == "/oauth/callback") {
        const bool ok = controller_->finish_login(query);
        return redirect(origin_ + "/oauth/complete?ok=" + (ok ? "1" : "0"));
    }
    if (path == "/oauth/complete") return answer(200, "text/html; charset=utf-8", completion_page(query == "ok=1"));
    if (path == "/" || path == "/index.html") return file("index.html", "text/html; charset=utf-8", true);
    if (path == "/ui/shared-app.css") return file("app.css.txt", "text/css; charset=utf-8", false);
    if (path == "/ui/shared-app.js") return file("app.js.txt", "text/javascript; charset=utf-8", false);
    if (path.starts_with(kApi)) {
        if (!session_valid(request)) return error_answer(403, "LOCAL_SESSION_REQUIRED");
        return api_get(path);
    }
    return error_answer(404, "NOT_FOUND");
}

net::HttpResponse LocalHandler::api_get(std::string_view path) {
    try {
        if (path == "/app/api/status") return json_answer(200, controller_->status());
        if (path == "/app/api/update/check") return json_answer(200, controller_->check_update());
    } catch (...) {
        return failure_answer(std::current_exception());
    }
    return error_answer(404, "NOT_FOUND");
}

net::HttpResponse LocalHandler::post(const net::HttpRequest& request) {
    if (request.body_too_large) return error_answer(400, "INVALID_BODY");
    bj::value body = bj::object();
    if (!request.body.empty()) {
        try {
            body = json::parse(request.body);
        } catch (const InvalidArgument& e) {
            return error_answer(400, e.what());
        }
    }
    if (!body.is_object()) return error_answer(400, "INVALID_BODY");
    const std::string_view path = split_target(request.target).path;
    try {
        const std::optional<bj::object> result = api_post(path, body.get_object());
        if (!result) return error_answer(404, "NOT_FOUND");
        return json_answer(200, *result);
    } catch (...) {
        return failure_answer(std::current_exception());
    }
}

std::optional<bj::object> LocalHandler::api_post(std::string_view path, const bj::object& body) {
    DesktopController& c = *controller_;
    if (path == "/app/api/service/start") return c.start_agent();
    if (path == "/app/api/service/stop") return c.stop_agent();
    if (path == "/app/api/service/restart") return c.restart_agent();
    if (path == "/app/api/autostart/enable") return c.enable_autostart();
    if (path == "/app/api/autostart/disable") return c.disable_autostart();
    if (path == "/app/api/enroll/token") {
        const std::string token = text_member(body, "token", "Invalid API Token").value_or("");
        return c.enroll_token(token, text_member(body, "name", "Invalid device name"));
    }
    if (path == "/app/api/auth/browser/start") return c.begin_login(origin_ + "/oauth/callback");
    if (path == "/app/api/browser/open") {
        return c.open_external(text_member(body, "url", "INVALID_EXTERNAL_URL").value_or(""));
    }
    if (path == "/app/api/auth/logout") return c.account().logout();
    if (path == "/app/api/update/apply") return c.apply_update();
    return std::nullopt;
}

net::HttpResponse LocalHandler::file(const char* name, const char* content_type, bool fill_session) {
    std::string bytes;
    try {
        bytes = paths::read_file(webui_ / name);
    } catch (const std::exception&) {
        // The installation lacks a UI file: end the request without an answer.
        return net::HttpResponse::none();
    }
    if (fill_session) {
        const std::string_view placeholder = kSessionPlaceholder;
        for (auto at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder, at)) {
            bytes.replace(at, placeholder.size(), session_);
            at += session_.size();
        }
    }
    return answer(200, content_type, std::move(bytes));
}

}  // namespace quorlen::desktop
