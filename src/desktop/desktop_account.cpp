#include "desktop/desktop_account.hpp"

#include "agent/device_info.hpp"
#include "agent/identity.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "desktop/account_file.hpp"
#include "desktop/query.hpp"
#include "installed/enrollment.hpp"
#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/system_browser.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <utility>
#include <vector>

namespace quorlen::desktop {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr const char* kClientName = "Quorlen Agent Desktop";
constexpr std::size_t kNameLimit = 128;
// An access token this close to its expiry is refreshed before use.
constexpr std::int64_t kRefreshMargin = 60;

using Form = std::vector<std::pair<std::string, std::string>>;

http::Timeouts each_step(std::chrono::seconds limit) {
    // The bound applies to connecting and to every wait for bytes, not to the whole exchange.
    return http::Timeouts{limit, limit};
}

http::Response post_json(const std::string& url, const bj::object& body, std::chrono::seconds limit,
                         std::optional<std::string> bearer = std::nullopt) {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.bearer = std::move(bearer);
    request.timeouts = each_step(limit);
    http::set_json_body(request, body);
    return http::perform(request);
}

http::Response post_form(const std::string& url, const Form& form, std::chrono::seconds limit,
                         bool require_success = true) {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.timeouts = each_step(limit);
    request.require_success = require_success;
    http::set_form_body(request, form);
    return http::perform(request);
}

// A text member of a gateway answer that the sign-in cannot go on without.
std::string required_text(const bj::value& answer, const char* member, const char* what) {
    const bj::object* fields = answer.if_object();
    const bj::value* value = fields != nullptr ? fields->if_contains(member) : nullptr;
    if (value == nullptr || !value->is_string() || value->as_string().empty())
        throw InvalidValue(std::string("The ") + what + " answer carries no " + member);
    return std::string(value->as_string());
}

std::string text_or_empty(const bj::object& record, const char* member) {
    const bj::value* value = record.if_contains(member);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// The gateway of the state directory's identity, when it has a readable one.
std::optional<std::string> identity_gateway(const fs::path& identity) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(identity, ec))) return std::nullopt;
    try {
        return agent::AgentConfig::load(identity).gateway();
    } catch (const std::exception&) {
        // An unreadable identity is the status's to report; the account keeps the given gateway.
        return std::nullopt;
    }
}

}  // namespace

AccountSystem system_account() {
    return AccountSystem{
        [](const std::string& url) { return platform::open_in_system_browser(url); },
        [] { return agent::collect_device_info(); },
        [] {
            return static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        },
    };
}

std::string device_name(const std::optional<std::string>& given) {
    const std::string raw = given ? *given : installed::host_name();
    return utf8::repaired_head(text::trim(raw), kNameLimit);
}

DesktopAccount::DesktopAccount(fs::path state, std::string_view gateway, const std::optional<std::string>& name,
                               AccountSystem system)
    : state_(std::move(state)),
      name_(device_name(name)),
      path_(state_ / kAccountFileName),
      system_(std::move(system)) {
    gateway_ = identity_gateway(state_ / "identity.json").value_or(agent::normalise_gateway(gateway));
}

bool DesktopAccount::identity_exists() const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(state_ / "identity.json", ec));
}

std::optional<bj::object> DesktopAccount::load() const { return read_account_file(path_, gateway_); }

bj::object DesktopAccount::summary() const {
    const bool account = load().has_value();
    const bool enrolled = identity_exists();
    return bj::object{{"mode", account    ? "account"
                               : enrolled ? "service"
                                          : "none"},
                      {"logged_in", account},
                      {"service_enrolled", enrolled}};
}

bool DesktopAccount::login_pending() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.has_value();
}

bj::object DesktopAccount::begin(const std::string& callback_url, bool open_browser) {
    Pending pending;
    pending.verifier = crypto::base64url_encode_unpadded(crypto::random_bytes(32));
    const auto digest = crypto::sha256(pending.verifier);
    const std::string challenge = crypto::base64url_encode_unpadded(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    pending.state = crypto::base64url_encode_unpadded(crypto::random_bytes(24));
    pending.redirect_uri = callback_url;

    bj::object registration{
        {"client_name", kClientName},           {"redirect_uris", bj::array{bj::value(callback_url)}},
        {"token_endpoint_auth_method", "none"}, {"grant_types", bj::array{"authorization_code", "refresh_token"}},
        {"response_types", bj::array{"code"}},  {"scope", kScope}};
    const http::Response registered = post_json(gateway_ + "/oauth/register", registration, std::chrono::seconds(15));
    pending.client_id = required_text(registered.json(), "client_id", "client registration");

    const std::string url = gateway_ + "/oauth/authorize?" +
                            http::form_encode({{"response_type", "code"},
                                               {"client_id", pending.client_id},
                                               {"redirect_uri", callback_url},
                                               {"resource", gateway_ + "/mcp"},
                                               {"scope", kScope},
                                               {"code_challenge", challenge},
                                               {"code_challenge_method", "S256"},
                                               {"state", pending.state}});
    {
        std::lock_guard lock(pending_mutex_);
        pending_ = std::move(pending);
    }
    if (open_browser && !system_.open_browser(url)) {
        std::lock_guard lock(pending_mutex_);
        pending_.reset();
        throw OperationError("Unable to open the system browser");
    }
    return bj::object{{"opened", open_browser}, {"url", url}};
}

bj::object DesktopAccount::finish(std::string_view query) {
    std::optional<Pending> pending;
    {
        std::lock_guard lock(pending_mutex_);
        pending.swap(pending_);
    }
    if (!pending) throw InvalidValue("LOGIN_NOT_STARTED");
    const auto values = query_values(query);
    const auto value_of = [&values](const char* key) -> std::optional<std::string> {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
    const auto state = value_of("state");
    const auto issuer = value_of("iss");
    if (!state || !crypto::constant_time_equal(crypto::sha256_hex(*state), crypto::sha256_hex(pending->state)) ||
        issuer != gateway_)
        throw InvalidValue("LOGIN_STATE_MISMATCH");
    if (const auto error = value_of("error"); error && !error->empty()) throw PermissionRefused(*error);
    const auto code = value_of("code");
    if (!code || code->empty()) throw InvalidValue("LOGIN_CODE_MISSING");

    const http::Response tokens = post_form(gateway_ + "/oauth/token",
                                            {{"grant_type", "authorization_code"},
                                             {"code", *code},
                                             {"client_id", pending->client_id},
                                             {"redirect_uri", pending->redirect_uri},
                                             {"code_verifier", pending->verifier},
                                             {"resource", gateway_ + "/mcp"},
                                             {"scope", kScope}},
                                            std::chrono::seconds(15));
    const bj::object saved = save_tokens(pending->client_id, tokens.json(), nullptr);
    const bool enrolled = enroll_if_needed(text_or_empty(saved, "access_token"));
    return bj::object{{"logged_in", true}, {"enrolled", enrolled}};
}

bj::object DesktopAccount::save_tokens(const std::string& client_id, const bj::value& answer,
                                       const bj::value& previous_refresh) {
    bj::object record = account_record(gateway_, client_id, answer, previous_refresh, system_.now());
    write_account_file(path_, record);
    return record;
}

bool DesktopAccount::enroll_if_needed(const std::string& access_token) {
    if (identity_exists()) return false;
    const bj::object body{{"name", name_}, {"device_info", system_.device_info()}};
    const http::Response answer = post_json(gateway_ + "/app/api/enroll", body, std::chrono::seconds(20), access_token);
    const bj::value fields = answer.json();
    const agent::AgentConfig identity(gateway_, required_text(fields, "machine_id", "enrollment"),
                                      required_text(fields, "token", "enrollment"));
    identity.save_new(state_ / "identity.json");
    return true;
}

std::string DesktopAccount::access_token(bool force_refresh) {
    const std::optional<bj::object> account = load();
    if (!account) throw PermissionRefused("ACCOUNT_LOGIN_REQUIRED");
    const bj::value* expires = account->if_contains("expires_at");
    const bool fresh =
        expires != nullptr && expires->is_int64() && expires->as_int64() > system_.now() + kRefreshMargin;
    if (!force_refresh && fresh) return text_or_empty(*account, "access_token");
    const bj::value* refresh = account->if_contains("refresh_token");
    if (refresh == nullptr || !refresh->is_string()) throw PermissionRefused("ACCOUNT_LOGIN_REQUIRED");
    const std::string client_id(account->at("client_id").as_string());
    const http::Response answer = post_form(gateway_ + "/oauth/token",
                                            {{"grant_type", "refresh_token"},
                                             {"refresh_token", std::string(refresh->as_string())},
                                             {"client_id", client_id},
                                             {"resource", gateway_ + "/mcp"},
                                             {"scope", kScope}},
                                            std::chrono::seconds(15), false);
    if (answer.status != 200) {
        remove_account_file(path_);
        throw PermissionRefused("ACCOUNT_LOGIN_REQUIRED");
    }
    return text_or_empty(save_tokens(client_id, answer.json(), *refresh), "access_token");
}

bj::object DesktopAccount::logout() {
    if (const std::optional<bj::object> account = load()) {
        std::string token = text_or_empty(*account, "refresh_token");
        if (token.empty()) token = text_or_empty(*account, "access_token");
        if (!token.empty()) {
            try {
                post_form(gateway_ + "/oauth/revoke",
                          {{"client_id", text_or_empty(*account, "client_id")}, {"token", token}},
                          std::chrono::seconds(10), false);
            } catch (const std::exception&) {
                // Revocation is a courtesy to the gateway: signing out goes on without it.
            }
        }
    }
    remove_account_file(path_);
    return bj::object{{"logged_out", true}};
}

}  // namespace quorlen::desktop
