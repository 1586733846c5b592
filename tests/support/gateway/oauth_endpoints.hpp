// The gateway's OAuth endpoints and account enrollment for the desktop sign-in tests, for the test
// gateway's `on_http`: client registration (POST /oauth/register), the authorization page
// (GET /oauth/authorize, answered at once with a 302 to the client's redirect URI, as a gateway
// does for a person already signed in), the token endpoint with both grants (POST /oauth/token:
// the code is single-use and bound to its client, redirect URI, resource and PKCE S256
// challenge), revocation (POST /oauth/revoke) and enrollment with an access token
// (POST /app/api/enroll).
//
// Misbehaviours are chosen per test. Every exchange is recorded. Thread-safe: the gateway calls
// `handle` on its own thread while the test reads the records.
#pragma once

#include "support/gateway/test_gateway.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::testing {

class OAuthEndpoints {
public:
    // How the authorization page answers.
    enum class Authorize { grant, deny, wrong_issuer, no_issuer };

    OAuthEndpoints(std::string origin, std::string machine_id, std::string device_token);

    // The answer for an OAuth or account-enrollment request; nothing for any other path.
    std::optional<HttpAnswer> handle(const HttpExchange& exchange);

    void authorize_with(Authorize how);
    void answer_code_exchange(int status);  // the code exchange answers with this status (200)
    void answer_refresh(int status);        // a refresh answers with this status (200)
    void rotate_refresh_tokens(bool on);    // a refresh hands out a new refresh token (true)
    void announce_lifetime(bool on);        // token answers carry expires_in 3600 (true)

    std::vector<HttpExchange> exchanges() const;  // OAuth and enrollment requests, in arrival order
    int requests_to(const std::string& path) const;
    // Every token issued so far (access and refresh), to look for them where they must not be.
    std::vector<std::string> issued_tokens() const;
    std::string last_access_token() const;
    std::vector<std::string> revoked() const;  // the `token` of every revocation

private:
    struct Client {
        std::string redirect_uri;
    };
    struct Grant {
        std::string client_id;
        std::string redirect_uri;
        std::string challenge;
    };

    HttpAnswer reg(const HttpExchange& exchange);
    HttpAnswer authorize(const std::string& query);
    HttpAnswer token(const HttpExchange& exchange);
    HttpAnswer tokens_answer(const std::string& client_id, bool with_refresh);
    std::string issue(const char* kind);

    const std::string origin_;
    const std::string machine_id_;
    const std::string device_token_;
    mutable std::mutex mutex_;
    Authorize authorize_ = Authorize::grant;
    int code_status_ = 200;
    int refresh_status_ = 200;
    bool rotate_ = true;
    bool lifetime_ = true;
    int counter_ = 0;
    std::map<std::string, Client> clients_;
    std::map<std::string, Grant> codes_;
    std::map<std::string, std::string> refresh_tokens_;  // refresh token -> client id
    std::vector<std::string> issued_;
    std::string last_access_;
    std::vector<std::string> revoked_;
    std::vector<HttpExchange> exchanges_;
};

// The pairs of a form body or query string, decoded ('+' as a space).
std::map<std::string, std::string> form_fields(const std::string& text);

}  // namespace quorlen::testing
