// The account sign-in end to end: the web UI's start request, the gateway's authorization page,
// the callback on the local server and the completion page, against the test gateway's OAuth
// endpoints (PKCE S256 checked there), then refresh, revocation and sign-out.
#include "rig.hpp"

#include "desktop/account_file.hpp"
#include "platform/http_client.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <sys/stat.h>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;

// Starts a sign-in through the API and returns the authorization URL handed to the browser.
std::string start_sign_in(DesktopRig& rig) {
    const net::HttpResponse started = rig.api("POST", "/app/api/auth/browser/start", "{}");
    EXPECT_EQ(started.status, 200) << started.body;
    const bj::object answer = bj::parse(started.body).as_object();
    EXPECT_EQ(answer.at("opened"), true);
    EXPECT_EQ(rig.opened().back(), answer.at("url").as_string());
    return std::string(answer.at("url").as_string());
}

bool contains_any(const std::string& text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (text.find(secret) != std::string::npos) return true;
    }
    return false;
}

int mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(SignIn, PkceThroughTheLocalCallbackSavesTokensAndEnrollsOnce) {
    DesktopRig rig;
    rig.serve();
    const std::string url = start_sign_in(rig);
    const std::string g = rig.gateway();
    const std::string cb = rig.server().origin() + "/oauth/callback";
    const auto fields = form_fields(url.substr(url.find('?') + 1));
    EXPECT_EQ(url.substr(0, url.find('?')), g + "/oauth/authorize");
    // Parameters in their order, the scope with its colon encoded.
    EXPECT_NE(
        url.find("?response_type=code&client_id=client-1&redirect_uri=" + http::form_encode({{"", cb}}).substr(1) +
                 "&resource=" + http::form_encode({{"", g + "/mcp"}}).substr(1) +
                 "&scope=fleet%3Acontrol&code_challenge="),
        std::string::npos)
        << url;
    EXPECT_EQ(fields.at("code_challenge").size(), 43u);
    EXPECT_EQ(fields.at("state").size(), 32u);
    EXPECT_NE(url.find("&code_challenge_method=S256&state="), std::string::npos);
    EXPECT_EQ(rig.status().at("login").at("pending"), true);

    const net::HttpResponse page = rig.sign_in_at(url);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>登入完成</title>"), std::string::npos);

    // The gateway saw the registration it expects, one code exchange (whose verifier matched the
    // challenge, or it would have refused) and one enrollment with the new access token.
    const auto exchanges = rig.oauth().exchanges();
    const bj::object reg = bj::parse(exchanges.at(0).body).as_object();
    EXPECT_EQ(exchanges.at(0).body,
              R"({"client_name":"Quorlen Agent Desktop","redirect_uris":[")" + cb +
                  R"("],"token_endpoint_auth_method":"none","grant_types":["authorization_code","refresh_token"],)"
                  R"("response_types":["code"],"scope":"fleet:control"})");
    EXPECT_EQ(rig.oauth().requests_to("/oauth/token"), 1);
    EXPECT_EQ(rig.oauth().requests_to("/app/api/enroll"), 1);
    const std::string token_form = exchanges.at(2).body;
    EXPECT_TRUE(token_form.starts_with("grant_type=authorization_code&code=")) << token_form;
    EXPECT_NE(token_form.find("&client_id=client-1&redirect_uri="), std::string::npos);
    EXPECT_NE(token_form.find("&code_verifier="), std::string::npos);
    EXPECT_NE(token_form.find("&scope=fleet%3Acontrol"), std::string::npos);
    // The verifier went to the gateway's token endpoint only, never into the page's view.
    const std::string verifier = form_fields(token_form).at("code_verifier");
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(url.find(verifier), std::string::npos);
    EXPECT_EQ(bj::parse(exchanges.at(3).body).at("name"), "desk one");

    // The account file: compact, owner-only, members in order.
    const fs::path account = rig.state / "desktop-account.json";
    EXPECT_EQ(mode_of(account), 0600);
    const std::string text = read_file(account);
    const bj::object record = bj::parse(text).as_object();
    EXPECT_EQ(text, R"({"gateway":")" + g + R"(","client_id":"client-1","access_token":")" +
                        std::string(record.at("access_token").as_string()) + R"(","refresh_token":")" +
                        std::string(record.at("refresh_token").as_string()) +
                        R"(","expires_at":1900003600,"scope":"fleet:control"})");
    EXPECT_TRUE(fs::exists(rig.state / "identity.json"));

    const bj::object status = rig.status();
    EXPECT_EQ(status.at("account"), bj::parse(R"({"mode":"account","logged_in":true,"service_enrolled":true})"));
    EXPECT_EQ(status.at("login"), bj::parse(R"({"pending":false,"error":null})"));
    EXPECT_EQ(status.at("links").at("fleet").as_string(), g + "/");
    std::vector<std::string> secrets = rig.oauth().issued_tokens();
    secrets.push_back(verifier);
    EXPECT_FALSE(contains_any(bj::serialize(status) + page.body, secrets));

    // A second sign-in on the enrolled computer enrolls nothing.
    rig.sign_in_at(start_sign_in(rig));
    EXPECT_EQ(rig.oauth().requests_to("/app/api/enroll"), 1);
    EXPECT_EQ(bj::parse(read_file(account)).at("client_id"), "client-2");
}

struct Refusal {
    const char* name;
    OAuthEndpoints::Authorize authorize;
    int code_status;
    const char* error;
};

TEST(SignIn, RefusedCallbacksRedirectToTheFailurePageAndKeepTheReason) {
    const Refusal refusals[] = {
        {"denied", OAuthEndpoints::Authorize::deny, 200, "access_denied"},
        {"issuer with a slash", OAuthEndpoints::Authorize::wrong_issuer, 200, "LOGIN_STATE_MISMATCH"},
        {"no issuer", OAuthEndpoints::Authorize::no_issuer, 200, "LOGIN_STATE_MISMATCH"},
        {"token endpoint fails", OAuthEndpoints::Authorize::grant, 500, nullptr},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        DesktopRig rig;
        rig.serve();
        rig.oauth().authorize_with(r.authorize);
        rig.oauth().answer_code_exchange(r.code_status);
        const std::string url = start_sign_in(rig);
        const std::string callback = rig.callback_of(url);
        const std::string target = callback.substr(rig.server().origin().size());
        const net::HttpResponse back = rig.request("GET", target);
        EXPECT_EQ(back.status, 303);
        EXPECT_EQ(header_of(back, "Location"), rig.server().origin() + "/oauth/complete?ok=0");
        const bj::object login = rig.status().at("login").as_object();
        EXPECT_EQ(login.at("pending"), false);
        if (r.error != nullptr) {
            EXPECT_EQ(login.at("error"), r.error);
        } else {
            EXPECT_NE(login.at("error").as_string().find("/oauth/token"), bj::string::npos) << login;
        }
        EXPECT_FALSE(fs::exists(rig.state / "desktop-account.json"));
        EXPECT_FALSE(fs::exists(rig.state / "identity.json"));
        // The callback was consumed: the same one again finds no sign-in.
        rig.request("GET", target);
        EXPECT_EQ(rig.status().at("login").at("error"), "LOGIN_NOT_STARTED");
    }
}

TEST(SignIn, ACallbackOfAnotherStateOrAReplacedSignInIsRefused) {
    DesktopRig rig;
    rig.serve();
    const std::string first = start_sign_in(rig);
    const std::string first_callback = rig.callback_of(first);
    const std::string second = start_sign_in(rig);  // replaces the first
    const std::string origin = rig.server().origin();
    EXPECT_EQ(header_of(rig.request("GET", first_callback.substr(origin.size())), "Location"),
              origin + "/oauth/complete?ok=0");
    EXPECT_EQ(rig.status().at("login").at("error"), "LOGIN_STATE_MISMATCH");

    // A forged state for a fresh sign-in, and one without any.
    for (const std::string& forged : {std::string("state=forged"), std::string("code=x")}) {
        const std::string callback = rig.callback_of(start_sign_in(rig));
        const std::string query = callback.substr(callback.find('?') + 1);
        const std::string iss = query.substr(query.find("&iss="));
        rig.request("GET", "/oauth/callback?" + forged + iss);
        EXPECT_EQ(rig.status().at("login").at("error"), "LOGIN_STATE_MISMATCH") << forged;
    }
    EXPECT_FALSE(fs::exists(rig.state / "desktop-account.json"));
}

TEST(SignIn, AnExistingIdentityWinsTheGatewayAndIsNotEnrolledAgain) {
    DesktopRig rig;
    AppHarness::write_identity(rig.state, rig.gateway());
    const std::string before = read_file(rig.state / "identity.json");
    rig.serve("https://other-gateway.example");
    EXPECT_EQ(rig.controller().gateway(), rig.gateway());
    const net::HttpResponse page = rig.sign_in_at(start_sign_in(rig));
    EXPECT_NE(page.body.find("登入完成"), std::string::npos);
    EXPECT_EQ(rig.oauth().requests_to("/app/api/enroll"), 0);
    EXPECT_EQ(read_file(rig.state / "identity.json"), before);
    EXPECT_EQ(rig.status().at("account").at("mode"), "account");
}

TEST(SignIn, RefreshKeepsOrRotatesTheRefreshTokenAndARefusalSignsOut) {
    DesktopRig rig;
    rig.serve();
    rig.sign_in_at(start_sign_in(rig));
    desktop::DesktopAccount& account = rig.controller().account();
    const std::string first = rig.oauth().last_access_token();

    rig.now = 1'900'000'000 + 3600 - 61;  // expires in 61 s: still good
    EXPECT_EQ(account.access_token(), first);
    EXPECT_EQ(rig.oauth().requests_to("/oauth/token"), 1);

    rig.now = 1'900'000'000 + 3600 - 60;  // 60 s left: refreshed
    const std::string old_refresh(account.load()->at("refresh_token").as_string());
    rig.oauth().rotate_refresh_tokens(false);
    rig.oauth().announce_lifetime(false);
    const std::string second = account.access_token();
    EXPECT_NE(second, first);
    EXPECT_EQ(second, rig.oauth().last_access_token());
    const bj::object refreshed = *account.load();
    EXPECT_EQ(refreshed.at("refresh_token").as_string(), old_refresh);
    EXPECT_EQ(refreshed.at("expires_at"), rig.now.load() + 3600);
    const std::string form = rig.oauth().exchanges().back().body;
    EXPECT_EQ(form.substr(0, form.find("&client_id")), "grant_type=refresh_token&refresh_token=" + old_refresh);

    rig.oauth().rotate_refresh_tokens(true);
    EXPECT_NE(account.access_token(true), second);
    EXPECT_NE(account.load()->at("refresh_token").as_string(), old_refresh);

    for (const int refused : {400, 201}) {
        if (!account.load()) rig.sign_in_at(start_sign_in(rig));
        rig.oauth().answer_refresh(refused);
        EXPECT_EQ(failure_of([&] { account.access_token(true); }), "PermissionRefused: ACCOUNT_LOGIN_REQUIRED");
        EXPECT_FALSE(fs::exists(rig.state / "desktop-account.json")) << refused;
        rig.oauth().answer_refresh(200);
    }
    EXPECT_EQ(failure_of([&] { account.access_token(); }), "PermissionRefused: ACCOUNT_LOGIN_REQUIRED");
    EXPECT_TRUE(fs::exists(rig.state / "identity.json"));
}

TEST(SignIn, LogoutRevokesTheRefreshTokenAndNeverTouchesTheIdentity) {
    DesktopRig rig;
    rig.serve();
    rig.sign_in_at(start_sign_in(rig));
    const std::string refresh(rig.controller().account().load()->at("refresh_token").as_string());
    const std::string identity = read_file(rig.state / "identity.json");
    const net::HttpResponse out = rig.api("POST", "/app/api/auth/logout", "{}");
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, R"({"logged_out":true})");
    EXPECT_EQ(rig.oauth().revoked(), std::vector<std::string>{refresh});
    const std::string form = rig.oauth().exchanges().back().body;
    EXPECT_EQ(form, "client_id=client-1&token=" + refresh);
    EXPECT_FALSE(fs::exists(rig.state / "desktop-account.json"));
    EXPECT_EQ(read_file(rig.state / "identity.json"), identity);
    EXPECT_EQ(rig.status().at("account"), bj::parse(R"({"mode":"service","logged_in":false,"service_enrolled":true})"));

    // A file of another gateway is removed without a revocation.
    write_file(rig.state / "desktop-account.json",
               R"({"gateway":"https://elsewhere.example","client_id":"c","access_token":"a","refresh_token":"r"})");
    EXPECT_EQ(rig.api("POST", "/app/api/auth/logout", "{}").status, 200);
    EXPECT_EQ(rig.oauth().revoked().size(), 1u);
    EXPECT_FALSE(fs::exists(rig.state / "desktop-account.json"));
}

TEST(SignIn, LogoutWithAnUnreachableGatewayStillSignsOut) {
    DesktopRig rig;
    const std::string gone = "https://127.0.0.1:9";
    write_file(rig.state / "desktop-account.json",
               R"({"gateway":")" + gone + R"(","client_id":"c","access_token":"a","refresh_token":"r"})");
    desktop::DesktopAccount account(rig.state, gone);
    EXPECT_TRUE(account.load().has_value());
    EXPECT_EQ(account.logout(), bj::parse(R"({"logged_out":true})"));
    EXPECT_FALSE(fs::exists(rig.state / "desktop-account.json"));
}

TEST(SignIn, ABrowserThatCannotOpenEndsTheSignIn) {
    DesktopRig rig;
    rig.serve();
    rig.refuse_browser(true);
    const net::HttpResponse started = rig.api("POST", "/app/api/auth/browser/start", "{}");
    EXPECT_EQ(started.status, 400);
    EXPECT_EQ(started.body, R"({"error":"Unable to open the system browser"})");
    EXPECT_EQ(rig.status().at("login").at("pending"), false);
}

}  // namespace
}  // namespace quorlen::testing
