#include "core/config.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/paths.hpp"
#include "platform/self_process.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace quorlen {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "QUORLEN_MCP_";

// The merged view of the configuration keys: the environment (or the given map) over the file.
class Values {
public:
    Values(const std::optional<EnvMap>& env, const std::optional<fs::path>& env_file) : env_(env) {
        if (env_file) {
            std::error_code ec;
            if (!fs::is_regular_file(*env_file, ec)) {
                throw FileNotFound("Environment file not found: " + env_file->string());
            }
            file_ = read_env_file(*env_file);
        }
    }

    // The trimmed value of QUORLEN_MCP_{name}, or nullopt when the key is absent.
    std::optional<std::string> get(const std::string& name) const {
        const std::string key = kPrefix + name;
        if (env_) {
            if (auto it = env_->find(key); it != env_->end()) return trimmed(it->second);
        } else if (const char* v = std::getenv(key.c_str())) {
            return trimmed(v);
        }
        if (auto it = file_.find(key); it != file_.end()) return trimmed(it->second);
        return std::nullopt;
    }

    std::string get_or(const std::string& name, const std::string& fallback) const {
        return get(name).value_or(fallback);
    }

private:
    static std::string trimmed(std::string_view v) { return std::string(text::trim(v)); }
    const std::optional<EnvMap>& env_;
    EnvMap file_;
};

// `~` expansion is wanted for some keys only; a leading "./" keeps a literal "~" folder name.
fs::path resolve_key_path(const std::string& name, const std::string& value, bool expand_user) {
    try {
        return paths::resolve(expand_user || value.empty() || value[0] != '~' ? value : "./" + value);
    } catch (const std::invalid_argument&) {
        throw InvalidArgument(std::string(kPrefix) + name + " must not contain a NUL character");
    }
}

// Empty means the default; otherwise decimal digits only. Values beyond the int64 range saturate,
// which the range rules then judge.
std::int64_t integer_key(const Values& values, const std::string& name, std::int64_t fallback) {
    const std::string v = values.get_or(name, "");
    if (v.empty()) return fallback;
    std::int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') throw InvalidArgument(std::string(kPrefix) + name + " must be an integer");
        const int digit = c - '0';
        constexpr auto max = std::numeric_limits<std::int64_t>::max();
        n = n > (max - digit) / 10 ? max : n * 10 + digit;
    }
    return n;
}

std::vector<fs::path> path_list_key(const Values& values, const std::string& name) {
    const std::string v = values.get_or(name, "");
    if (v.empty()) return {};
    const std::string key = kPrefix + name;
    boost::json::value parsed;
    try {
        parsed = json::parse(v);
    } catch (const InvalidArgument&) {
        throw InvalidArgument(key + " must be a JSON array of path strings");
    }
    const std::string non_empty = key + " must be a JSON array of non-empty path strings";
    if (!parsed.is_array()) throw InvalidArgument(non_empty);
    for (const auto& item : parsed.get_array()) {
        if (!item.is_string() || text::is_blank(item.get_string())) throw InvalidArgument(non_empty);
    }
    std::vector<fs::path> out;
    for (const auto& item : parsed.get_array()) {
        out.push_back(resolve_key_path(name, std::string(item.get_string()), true));
    }
    return out;
}

std::vector<std::string> split_origins(const std::string& v) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= v.size()) {
        std::size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        const std::string_view item = text::trim(std::string_view(v).substr(start, comma - start));
        if (!item.empty()) out.emplace_back(item);
        start = comma + 1;
    }
    return out;
}

// An https URL with a host and no user information or fragment; nullopt when it is not one.
std::optional<boost::urls::url_view> https_url(const std::string& text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view url = *parsed;
    if (url.scheme_id() != boost::urls::scheme::https || url.encoded_host().empty() || url.has_userinfo() ||
        url.has_fragment()) {
        return std::nullopt;
    }
    return url;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool well_formed_route(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/' || path.find("//") != std::string::npos) {
        return false;
    }
    for (char c : path) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '/' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// ---- OAuthConfig ---------------------------------------------------------------------------

OAuthConfig::OAuthConfig(std::string issuer, std::string client, std::string redirect, std::optional<fs::path> store)
    : issuer_url(std::move(issuer)),
      client_id(std::move(client)),
      redirect_uri(std::move(redirect)),
      store_path(std::move(store)) {
    // The issuer is an origin: its path may only be slashes, which the normalisation folds into one.
    auto issuer_view = https_url(issuer_url);
    if (!issuer_view || issuer_view->has_query() ||
        issuer_view->encoded_path().find_first_not_of('/') != boost::core::string_view::npos) {
        throw InvalidArgument("QUORLEN_MCP_PUBLIC_URL must be an HTTPS origin without credentials, query or fragment");
    }
    if (!https_url(redirect_uri) || client_id.empty()) {
        throw InvalidArgument("OAuth requires an exact HTTPS redirect URI and a client ID");
    }
    while (!issuer_url.empty() && issuer_url.back() == '/') issuer_url.pop_back();
    issuer_url += '/';
}

std::string OAuthConfig::origin() const { return issuer_url.substr(0, issuer_url.size() - 1); }
std::string OAuthConfig::default_client_id() { return "grok-quorlen-mcp"; }
std::string OAuthConfig::default_redirect_uri() { return "https://grok.com/connectors-oauth-exchange-code/"; }

// ---- Config --------------------------------------------------------------------------------

Config::Config(ConfigFields fields) : ConfigFields(std::move(fields)) {
    if (file_link_ttl_seconds < 0) throw InvalidArgument("file_link_ttl_seconds must be a non-negative integer");
    if (file_inline_max_bytes < 0) throw InvalidArgument("file_inline_max_bytes must be a non-negative integer");
    if (path == "/files" || starts_with(path, "/files/")) {
        throw InvalidArgument("QUORLEN_MCP_PATH conflicts with the file delivery route");
    }
    if (port < 0 || port > 65535) throw InvalidArgument("QUORLEN_MCP_PORT must be an integer from 0 to 65535");
    if (!well_formed_route(path)) {
        throw InvalidArgument("QUORLEN_MCP_PATH must be an absolute route without a trailing slash");
    }
    for (const char* auth : {"/oauth", "/authorize", "/token", "/revoke", "/.well-known"}) {
        if (starts_with(path, auth)) throw InvalidArgument("QUORLEN_MCP_PATH conflicts with an authentication route");
    }
    if (default_project_path.empty()) default_project_path = default_workspace_path();
    if (skills_path.empty()) skills_path = default_skills_path();
    if (file_store_path.empty()) file_store_path = default_file_store_path();
}

std::string Config::origin() const {
    if (oauth) return oauth->origin();
    const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "http://" + shown_host + ":" + std::to_string(port);
}

std::string Config::resource_url() const { return origin() + path; }

void Config::require_http_token() const {
    const std::size_t n = utf8::count_characters(bearer_token);
    if (n < 32 || n > 512) {
        throw InvalidArgument("QUORLEN_MCP_BEARER_TOKEN must contain 32 to 512 characters for HTTP");
    }
}

// ---- loading -------------------------------------------------------------------------------

Config load_config(const std::optional<EnvMap>& env, const std::optional<fs::path>& env_file) {
    const Values values(env, env_file);
    // The order below decides which message a configuration with several faults reports.
    const std::string public_url = values.get_or("PUBLIC_URL", "");
    const std::string policy = values.get_or("METHOD_POLICY", "");
    const std::string project = values.get_or("DEFAULT_PROJECT_PATH", "");
    const std::string skills = values.get_or("SKILLS_PATH", "");

    ConfigFields f;
    f.extra_skills_paths = path_list_key(values, "EXTRA_SKILLS_PATHS");

    f.path = values.get_or("PATH", "/mcp");
    if (!starts_with(f.path, "/")) f.path.insert(0, "/");
    f.host = values.get_or("HOST", "127.0.0.1");
    f.port = integer_key(values, "PORT", 8787);

    f.bearer_token = values.get_or("BEARER_TOKEN", "");
    f.allowed_origins = split_origins(values.get_or("ALLOWED_ORIGINS", ""));
    if (!policy.empty()) f.method_policy_path = resolve_key_path("METHOD_POLICY", policy, false);
    f.default_project_path =
        project.empty() ? default_workspace_path() : resolve_key_path("DEFAULT_PROJECT_PATH", project, true);
    f.skills_path = skills.empty() ? default_skills_path() : resolve_key_path("SKILLS_PATH", skills, true);
    // Present but empty means the current folder, as an empty relative path does.
    const auto store = values.get("FILE_STORE");
    f.file_store_path = store ? resolve_key_path("FILE_STORE", *store, true) : default_file_store_path();

    f.file_link_ttl_seconds = integer_key(values, "FILE_LINK_TTL_SECONDS", 3600);
    f.file_inline_max_bytes = integer_key(values, "FILE_INLINE_MAX_BYTES", 8388608);

    if (!public_url.empty()) {
        std::string client_id = values.get_or("OAUTH_CLIENT_ID", OAuthConfig::default_client_id());
        std::string redirect_uri = values.get_or("OAUTH_REDIRECT_URI", OAuthConfig::default_redirect_uri());
        fs::path oauth_store =
            resolve_key_path("OAUTH_STORE", values.get_or("OAUTH_STORE", ".data/oauth-grants.json"), false);
        f.oauth.emplace(public_url, std::move(client_id), std::move(redirect_uri), std::move(oauth_store));
    }
    return Config(std::move(f));
}

fs::path load_default_project_path(const std::optional<EnvMap>& env, const std::optional<fs::path>& env_file) {
    const Values values(env, env_file);
    const std::string project = values.get_or("DEFAULT_PROJECT_PATH", "");
    return project.empty() ? default_workspace_path() : resolve_key_path("DEFAULT_PROJECT_PATH", project, true);
}

// ---- default folders -----------------------------------------------------------------------

fs::path checkout_root() {
    // The parent of the folder holding the running executable; the current folder when the
    // system cannot tell where the executable lies.
    static const fs::path root = [] {
        try {
            return platform::self_executable().parent_path().parent_path();
        } catch (const OsError&) {
            std::error_code ec;
            return fs::current_path(ec);
        }
    }();
    return root;
}

fs::path default_workspace_path() { return checkout_root() / "workspace"; }
fs::path default_skills_path() { return checkout_root() / "skills"; }
fs::path default_file_store_path() { return checkout_root() / ".data" / "file-delivery"; }

}  // namespace quorlen
