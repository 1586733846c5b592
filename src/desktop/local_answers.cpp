// The header step of the local server's answers and the sign-in completion page.
#include "desktop/local_answers.hpp"

#include "base/json.hpp"
#include "desktop/local_handler.hpp"

#include <boost/json.hpp>

namespace quorlen::desktop {
namespace bj = boost::json;

namespace {

net::HttpResponse closing(int status) {
    net::HttpResponse response;
    response.status = status;
    // Every answer ends with the connection, so no length is announced.
    response.http10 = true;
    response.add_content_length = false;
    return response;
}

}  // namespace

net::HttpResponse answer(int status, const char* content_type, std::string body) {
    net::HttpResponse response = closing(status);
    response.headers = {{"Content-Type", content_type},        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"},
                        {"X-Frame-Options", "DENY"},           {"Content-Security-Policy", kContentSecurityPolicy}};
    response.body = std::move(body);
    return response;
}

net::HttpResponse json_answer(int status, const bj::value& body) {
    return answer(status, "application/json; charset=utf-8", json::compact_utf8(body));
}

net::HttpResponse error_answer(int status, const std::string& message) {
    return json_answer(status, bj::object{{"error", message}});
}

net::HttpResponse redirect(const std::string& location) {
    net::HttpResponse response = closing(303);
    response.headers = {{"Location", location},
                        {"Cache-Control", "no-store"},
                        {"Referrer-Policy", "no-referrer"},
                        {"X-Content-Type-Options", "nosniff"}};
    return response;
}

std::string completion_page(bool succeeded) {
    const std::string title = succeeded ? "登入完成" : "登入未完成";
    const std::string message = succeeded ? "已完成帳號授權，可以關閉此分頁並回到 Quorlen Agent。"
                                          : "帳號授權未完成，請回到 Quorlen Agent 查看狀態後重試。";
    return "<!doctype html><html lang=\"zh-Hant\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
           title +
           "</title><link rel=\"stylesheet\" href=\"/ui/shared-app.css\"></head><body>"
           "<main class=\"dashboard account-main\"><section class=\"settings-card\"><h1>" +
           title + "</h1><p class=\"muted\">" + message + "</p></section></main></body></html>";
}

}  // namespace quorlen::desktop
