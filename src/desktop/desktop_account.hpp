// The desktop account: an OAuth 2.0 authorization-code sign-in with PKCE (S256) in the system
// browser against the gateway, as a public client registered anew on each sign-in, with tokens
// bound to the gateway's MCP resource, kept in `desktop-account.json`, refreshed and revoked. The
// first sign-in of a computer without a device identity enrolls it with the account's access token.
//
// The account session is apart from the device identity: nothing here replaces or removes
// `identity.json`. Tokens, the verifier and the code never reach a message, a log or a result.
//
// Threads: one account serves all request threads of the local server; `begin` and `finish` may
// run on different threads (the pending login is replaced and taken whole under a small lock).
// Every operation blocks on the network or the file system.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::desktop {

// What the account needs from the system, replaceable in tests.
struct AccountSystem {
    // Hands a page to the system browser; false when none could be opened.
    std::function<bool(const std::string& url)> open_browser;
    // The device information snapshot sent with the enrollment.
    std::function<boost::json::object()> device_info;
    // The wall clock in Unix seconds.
    std::function<std::int64_t()> now;
};
AccountSystem system_account();

// The device display name: `given` or else the computer's host name, trimmed, cut to 128 characters.
std::string device_name(const std::optional<std::string>& given);

class DesktopAccount {
public:
    // `gateway` is used unless the state directory holds a readable identity, whose gateway wins.
    DesktopAccount(std::filesystem::path state, std::string_view gateway,
                   const std::optional<std::string>& name = std::nullopt, AccountSystem system = system_account());

    const std::string& gateway() const noexcept { return gateway_; }
    const std::string& name() const noexcept { return name_; }
    const std::filesystem::path& path() const noexcept { return path_; }

    // The account file's record when it counts for this gateway.
    std::optional<boost::json::object> load() const;
    // {mode: account|service|none, logged_in, service_enrolled}
    boost::json::object summary() const;
    // Whether a sign-in waits for its callback.
    bool login_pending() const;

    // Registers a client and returns {opened, url} of the authorization request; the page is
    // opened in the system browser when `open_browser`. Replaces any earlier pending login.
    boost::json::object begin(const std::string& callback_url, bool open_browser = true);
    // Completes the pending login from the callback's raw query string: {logged_in: true, enrolled}.
    // The pending login is consumed whatever the outcome.
    boost::json::object finish(std::string_view query);
    // A valid access token, refreshed when it expires within 60 seconds or when forced.
    std::string access_token(bool force_refresh = false);
    // Revokes (best effort) and forgets the account's tokens: {logged_out: true}.
    boost::json::object logout();

private:
    struct Pending {
        std::string state;
        std::string verifier;
        std::string client_id;
        std::string redirect_uri;
    };

    bool identity_exists() const;
    boost::json::object save_tokens(const std::string& client_id, const boost::json::value& answer,
                                    const boost::json::value& previous_refresh);
    bool enroll_if_needed(const std::string& access_token);

    std::filesystem::path state_;
    std::string gateway_;
    std::string name_;
    std::filesystem::path path_;
    AccountSystem system_;
    mutable std::mutex pending_mutex_;
    std::optional<Pending> pending_;
};

}  // namespace quorlen::desktop
