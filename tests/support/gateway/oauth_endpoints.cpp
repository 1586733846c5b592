#include "support/gateway/oauth_endpoints.hpp"

#include "platform/crypto.hpp"
#include "platform/http_client.hpp"

#include <boost/json.hpp>
#include <boost/url/parse_query.hpp>

namespace quorlen::testing {
namespace bj = boost::json;

namespace {

HttpAnswer json_answer(int status, const bj::value& body) { return HttpAnswer{status, bj::serialize(body)}; }

std::string field(const std::map<std::string, std::string>& fields, const std::string& name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

std::string s256(const std::string& verifier) {
    const auto digest = crypto::sha256(verifier);
    return crypto::base64url_encode_unpadded(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

std::map<std::string, std::string> form_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    const auto parsed = boost::urls::parse_query(text);
    if (!parsed || text.empty()) return fields;
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& param : *parsed) fields.try_emplace(param.key.decode(form), param.value.decode(form));
    return fields;
}

OAuthEndpoints::OAuthEndpoints(std::string origin, std::string machine_id, std::string device_token)
    : origin_(std::move(origin)),
      machine_id_(std::move(machine_id)),
      device_token_(std::move(device_token)) {}

std::optional<HttpAnswer> OAuthEndpoints::handle(const HttpExchange& exchange) {
    const std::string path = exchange.target.substr(0, exchange.target.find('?'));
    const std::string query =
        path.size() < exchange.target.size() ? exchange.target.substr(path.size() + 1) : std::string();
    const bool post = exchange.method == "POST";
    if (!(post && (path == "/oauth/register" || path == "/oauth/token" || path == "/oauth/revoke" ||
                   path == "/app/api/enroll")) &&
        !(exchange.method == "GET" && path == "/oauth/authorize"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    exchanges_.push_back(exchange);
    if (path == "/oauth/register") return reg(exchange);
    if (path == "/oauth/authorize") return authorize(query);
    if (path == "/oauth/token") return token(exchange);
    if (path == "/oauth/revoke") {
        revoked_.push_back(field(form_fields(exchange.body), "token"));
        return json_answer(200, bj::object{});
    }
    const auto auth = exchange.headers.find("authorization");
    if (auth == exchange.headers.end() || auth->second != "Bearer " + last_access_)
        return json_answer(401, bj::object{{"error", "invalid_token"}});
    return json_answer(200, bj::object{{"machine_id", machine_id_}, {"token", device_token_}});
}

HttpAnswer OAuthEndpoints::reg(const HttpExchange& exchange) {
    const bj::value body = bj::parse(exchange.body);
    const bj::object& fields = body.as_object();
    const bj::value expected = bj::parse(R"(["authorization_code","refresh_token"])");
    if (fields.at("token_endpoint_auth_method") != "none" || fields.at("grant_types") != expected ||
        fields.at("redirect_uris").as_array().size() != 1)
        return json_answer(400, bj::object{{"error", "invalid_client_metadata"}});
    const std::string id = "client-" + std::to_string(++counter_);
    clients_[id] = Client{std::string(fields.at("redirect_uris").as_array().at(0).as_string())};
    return json_answer(201, bj::object{{"client_id", id}});
}

HttpAnswer OAuthEndpoints::authorize(const std::string& query) {
    const auto fields = form_fields(query);
    const auto client = clients_.find(field(fields, "client_id"));
    if (client == clients_.end() || field(fields, "redirect_uri") != client->second.redirect_uri ||
        field(fields, "response_type") != "code" || field(fields, "code_challenge_method") != "S256" ||
        field(fields, "resource") != origin_ + "/mcp" || field(fields, "scope") != "fleet:control")
        return json_answer(400, bj::object{{"error", "invalid_request"}});
    std::vector<std::pair<std::string, std::string>> back;
    if (authorize_ == Authorize::deny) {
        back.emplace_back("error", "access_denied");
    } else {
        const std::string code = issue("code");
        codes_[code] = Grant{client->first, client->second.redirect_uri, field(fields, "code_challenge")};
        back.emplace_back("code", code);
    }
    back.emplace_back("state", field(fields, "state"));
    if (authorize_ == Authorize::wrong_issuer) back.emplace_back("iss", origin_ + "/");
    if (authorize_ != Authorize::no_issuer && authorize_ != Authorize::wrong_issuer) back.emplace_back("iss", origin_);
    HttpAnswer answer{302, ""};
    answer.headers["Location"] = client->second.redirect_uri + "?" + http::form_encode(back);
    return answer;
}

HttpAnswer OAuthEndpoints::token(const HttpExchange& exchange) {
    const auto fields = form_fields(exchange.body);
    const std::string grant = field(fields, "grant_type");
    const bool bound = field(fields, "resource") == origin_ + "/mcp" && field(fields, "scope") == "fleet:control";
    if (grant == "authorization_code") {
        const auto code = codes_.find(field(fields, "code"));
        if (code == codes_.end() || !bound) return json_answer(400, bj::object{{"error", "invalid_grant"}});
        const Grant granted = code->second;
        codes_.erase(code);  // single use
        if (granted.client_id != field(fields, "client_id") || granted.redirect_uri != field(fields, "redirect_uri") ||
            granted.challenge != s256(field(fields, "code_verifier")))
            return json_answer(400, bj::object{{"error", "invalid_grant"}});
        if (code_status_ != 200) return json_answer(code_status_, bj::object{{"error", "server_error"}});
        return tokens_answer(granted.client_id, true);
    }
    if (grant == "refresh_token") {
        const auto refresh = refresh_tokens_.find(field(fields, "refresh_token"));
        if (refresh == refresh_tokens_.end() || refresh->second != field(fields, "client_id") || !bound)
            return json_answer(400, bj::object{{"error", "invalid_grant"}});
        if (refresh_status_ != 200) return json_answer(refresh_status_, bj::object{{"error", "invalid_grant"}});
        return tokens_answer(refresh->second, rotate_);
    }
    return json_answer(400, bj::object{{"error", "unsupported_grant_type"}});
}

HttpAnswer OAuthEndpoints::tokens_answer(const std::string& client_id, bool with_refresh) {
    bj::object answer;
    last_access_ = issue("access");
    answer["access_token"] = last_access_;
    answer["token_type"] = "Bearer";
    if (lifetime_) answer["expires_in"] = 3600;
    if (with_refresh) {
        const std::string refresh = issue("refresh");
        refresh_tokens_[refresh] = client_id;
        answer["refresh_token"] = refresh;
    }
    return json_answer(200, answer);
}

std::string OAuthEndpoints::issue(const char* kind) {
    std::string value = std::string(kind) + "-" + crypto::to_hex(crypto::random_bytes(12));
    issued_.push_back(value);
    return value;
}

void OAuthEndpoints::authorize_with(Authorize how) {
    std::lock_guard lock(mutex_);
    authorize_ = how;
}
void OAuthEndpoints::answer_code_exchange(int status) {
    std::lock_guard lock(mutex_);
    code_status_ = status;
}
void OAuthEndpoints::answer_refresh(int status) {
    std::lock_guard lock(mutex_);
    refresh_status_ = status;
}
void OAuthEndpoints::rotate_refresh_tokens(bool on) {
    std::lock_guard lock(mutex_);
    rotate_ = on;
}
void OAuthEndpoints::announce_lifetime(bool on) {
    std::lock_guard lock(mutex_);
    lifetime_ = on;
}

std::vector<HttpExchange> OAuthEndpoints::exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}
int OAuthEndpoints::requests_to(const std::string& path) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : exchanges_) n += e.target.substr(0, e.target.find('?')) == path ? 1 : 0;
    return n;
}
std::vector<std::string> OAuthEndpoints::issued_tokens() const {
    std::lock_guard lock(mutex_);
    return issued_;
}
std::string OAuthEndpoints::last_access_token() const {
    std::lock_guard lock(mutex_);
    return last_access_;
}
std::vector<std::string> OAuthEndpoints::revoked() const {
    std::lock_guard lock(mutex_);
    return revoked_;
}

}  // namespace quorlen::testing
