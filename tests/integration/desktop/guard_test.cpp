// The local server's guards and answers on a real loopback socket: Host (DNS rebinding), the
// session secret, Origin, the body rules, unknown routes and methods, the header step, the UI
// files with the secret filled in.
#include "rig.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

const net::HttpHeaders kStepHeaders(const std::string& type) {
    return {{"Content-Type", type},
            {"Cache-Control", "no-store"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
             "base-uri 'none'; frame-ancestors 'none'; form-action 'none'"}};
}
const std::string kJson = "application/json; charset=utf-8";

// The raw bytes of the answer to `request`, read until the server closes.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

struct Guard {
    const char* name;
    std::string method;
    std::string target;
    net::HttpHeaders headers;  // beside the defaults below
    std::string body;
    int status;
    std::string answer;
    bool session = true;
    bool json = true;
};

TEST(LocalGuards, RefuseWhatThePageOfThisServerWouldNeverSend) {
    DesktopRig rig;
    rig.serve();
    const std::string port = std::to_string(rig.server().port());
    const std::string big(65537, ' ');
    const Guard guards[] = {
        {"no session", "GET", "/app/api/status", {}, "", 403, R"({"error":"LOCAL_SESSION_REQUIRED"})", false},
        {"wrong session",
         "GET",
         "/app/api/status",
         {{"X-Local-Session", "guess"}},
         "",
         403,
         R"({"error":"LOCAL_SESSION_REQUIRED"})",
         false},
        {"post without session",
         "POST",
         "/app/api/auth/logout",
         {},
         "{}",
         403,
         R"({"error":"LOCAL_SESSION_REQUIRED"})",
         false},
        {"rebound name", "GET", "/", {{"Host", "evil.example:" + port}}, "", 403, R"({"error":"HOST_FORBIDDEN"})"},
        {"localhost",
         "GET",
         "/app/api/status",
         {{"Host", "localhost:" + port}},
         "",
         403,
         R"({"error":"HOST_FORBIDDEN"})"},
        {"other port",
         "POST",
         "/app/api/auth/logout",
         {{"Host", "127.0.0.1:1"}},
         "{}",
         403,
         R"({"error":"HOST_FORBIDDEN"})"},
        {"no port",
         "GET",
         "/oauth/callback?state=x",
         {{"Host", "127.0.0.1"}},
         "",
         403,
         R"({"error":"HOST_FORBIDDEN"})"},
        {"foreign origin",
         "POST",
         "/app/api/service/start",
         {{"Origin", "http://127.0.0.1:1"}},
         "{}",
         403,
         R"({"error":"ORIGIN_FORBIDDEN"})"},
        {"opaque origin",
         "POST",
         "/app/api/auth/logout",
         {{"Origin", "null"}},
         "{}",
         403,
         R"({"error":"ORIGIN_FORBIDDEN"})"},
        {"plain text",
         "POST",
         "/app/api/auth/logout",
         {{"Content-Type", "text/plain"}},
         "{}",
         400,
         R"({"error":"JSON_REQUIRED"})",
         true,
         false},
        {"no type", "POST", "/app/api/auth/logout", {}, "", 400, R"({"error":"JSON_REQUIRED"})", true, false},
        {"too large", "POST", "/app/api/auth/logout", {}, big, 400, R"({"error":"INVALID_BODY"})"},
        {"an array", "POST", "/app/api/auth/logout", {}, "[1,2]", 400, R"({"error":"INVALID_BODY"})"},
        {"unknown api GET", "GET", "/app/api/nope", {}, "", 404, R"({"error":"NOT_FOUND"})"},
        {"trailing slash", "GET", "/app/api/status/", {}, "", 404, R"({"error":"NOT_FOUND"})"},
        {"unknown api POST", "POST", "/app/api/nope", {}, "{}", 404, R"({"error":"NOT_FOUND"})"},
        {"POST outside the API", "POST", "/index.html", {}, "{}", 404, R"({"error":"NOT_FOUND"})", false},
        {"unknown page", "GET", "/etc/passwd", {}, "", 404, R"({"error":"NOT_FOUND"})", false},
        {"PUT", "PUT", "/app/api/status", {}, "{}", 405, R"({"error":"METHOD_NOT_ALLOWED"})"},
        {"preflight",
         "OPTIONS",
         "/app/api/auth/logout",
         {{"Origin", "https://evil.example"}},
         "",
         405,
         R"({"error":"METHOD_NOT_ALLOWED"})",
         false,
         false},
    };
    for (const Guard& g : guards) {
        SCOPED_TRACE(g.name);
        net::HttpHeaders headers = g.headers;
        if (g.session) headers.emplace_back("X-Local-Session", rig.server().session());
        if (g.json && g.method != "GET") headers.emplace_back("Content-Type", "application/json");
        const net::HttpResponse answer = rig.request(g.method, g.target, headers, g.body);
        EXPECT_EQ(answer.status, g.status);
        EXPECT_EQ(answer.body, g.answer);
        net::HttpHeaders expected = kStepHeaders(kJson);
        if (g.status == 405) expected.emplace_back("Allow", "GET, POST");
        EXPECT_EQ(answer.headers, expected);
    }
    // None of them reached the account, the agent or the browser.
    EXPECT_TRUE(rig.opened().empty());
    EXPECT_TRUE(agents_of(rig.state).empty());
}

TEST(LocalGuards, AMalformedBodyIsRefusedWithTheParsersReason) {
    DesktopRig rig;
    rig.serve();
    const net::HttpResponse answer = rig.api("POST", "/app/api/auth/logout", "{\"a\":");
    EXPECT_EQ(answer.status, 400);
    const std::string error(boost::json::parse(answer.body).at("error").as_string());
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, "INVALID_BODY");
}

TEST(LocalGuards, ServedWithTheRightSessionFromTheOwnOriginOrNoPage) {
    DesktopRig rig;
    rig.serve();
    const std::string session = rig.server().session();
    const net::HttpHeaders variants[] = {
        {{"X-Local-Session", session}, {"Content-Type", "Application/JSON; charset=utf-8"}},
        {{"X-Local-Session", session}, {"Content-Type", "application/json"}, {"Origin", rig.server().origin()}},
    };
    for (const auto& headers : variants) {
        const net::HttpResponse answer = rig.request("POST", "/app/api/auth/logout", headers);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"logged_out":true})");
    }
    EXPECT_EQ(rig.api("GET", "/app/api/status?x=1").status, 200);
}

TEST(LocalGuards, TheUiFilesCarryTheSessionOfTheirOwnServerOnly) {
    DesktopRig rig;
    rig.serve();
    const std::string first = rig.server().session();
    EXPECT_EQ(first.size(), 43u);
    for (const char* page : {"/", "/index.html"}) {
        const net::HttpResponse index = rig.request("GET", page);
        EXPECT_EQ(index.status, 200);
        EXPECT_EQ(index.headers, kStepHeaders("text/html; charset=utf-8"));
        EXPECT_NE(index.body.find("data-session=\"" + first + "\""), std::string::npos);
        EXPECT_EQ(index.body.find("@@LOCAL_SESSION@@"), std::string::npos);
    }
    const net::HttpResponse css = rig.request("GET", "/ui/shared-app.css");
    EXPECT_EQ(css.headers, kStepHeaders("text/css; charset=utf-8"));
    EXPECT_EQ(css.body, "body{margin:0}\n");
    EXPECT_EQ(rig.request("GET", "/ui/shared-app.js").headers, kStepHeaders("text/javascript; charset=utf-8"));

    // HTTP/1.0, no length: the end of the connection ends the answer.
    const std::string raw = raw_exchange(rig.server().port(), "GET /ui/shared-app.css HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                                  std::to_string(rig.server().port()) + "\r\n\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/1.0 200 OK\r\n")) << raw;
    EXPECT_EQ(raw.find("Content-Length"), std::string::npos);
    EXPECT_TRUE(raw.ends_with("\r\n\r\nbody{margin:0}\n"));

    // The next server has a secret of its own; the old page's secret opens nothing there.
    rig.serve();
    EXPECT_NE(rig.server().session(), first);
    EXPECT_EQ(rig.request("GET", "/app/api/status", {{"X-Local-Session", first}}).status, 403);

    // A missing UI file ends the request without an answer.
    fs::remove(rig.webui / "app.js.txt");
    EXPECT_EQ(failure_of([&] { rig.request("GET", "/ui/shared-app.js"); }).rfind("TransportError", 0), 0u);
}

TEST(LocalGuards, TheCompletionPageSucceedsOnlyForExactlyOk1) {
    DesktopRig rig;
    rig.serve();
    const struct {
        const char* target;
        const char* title;
    } pages[] = {{"/oauth/complete?ok=1", "登入完成"},
                 {"/oauth/complete?ok=1&x=2", "登入未完成"},
                 {"/oauth/complete?ok=0", "登入未完成"},
                 {"/oauth/complete", "登入未完成"}};
    for (const auto& p : pages) {
        const net::HttpResponse page = rig.request("GET", p.target);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.headers, kStepHeaders("text/html; charset=utf-8"));
        EXPECT_NE(page.body.find(std::string("<title>") + p.title + "</title>"), std::string::npos) << p.target;
    }
    // A callback without a sign-in still redirects, with the redirect's own headers and no body.
    const net::HttpResponse back = rig.request("GET", "/oauth/callback?code=x");
    EXPECT_EQ(back.status, 303);
    EXPECT_EQ(back.headers, (net::HttpHeaders{{"Location", rig.server().origin() + "/oauth/complete?ok=0"},
                                              {"Cache-Control", "no-store"},
                                              {"Referrer-Policy", "no-referrer"},
                                              {"X-Content-Type-Options", "nosniff"}}));
    EXPECT_EQ(back.body, "");
    EXPECT_EQ(rig.status().at("login").at("error"), "LOGIN_NOT_STARTED");
    EXPECT_TRUE(rig.controller().wait_for_login(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quorlen::testing
