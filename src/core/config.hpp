// The immutable configuration of the method core, read from QUORLEN_MCP_* keys of the process
// environment over an optional environment file (agent.env).
#pragma once

#include "core/package_version.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen {

using EnvMap = std::map<std::string, std::string>;

struct OAuthConfig {
    // Applies the OAuth rules and normalises issuer_url to one trailing slash; throws
    // InvalidArgument with the rule's message.
    OAuthConfig(std::string issuer_url, std::string client_id = default_client_id(),
                std::string redirect_uri = default_redirect_uri(),
                std::optional<std::filesystem::path> store_path = std::nullopt);

    std::string issuer_url;
    std::string client_id;
    std::string redirect_uri;
    std::optional<std::filesystem::path> store_path;

    std::string origin() const;  // issuer_url without its trailing slash
    static std::string default_client_id();
    static std::string default_redirect_uri();
};

struct ConfigFields {
    std::string host = "127.0.0.1";
    std::int64_t port = 8787;
    std::string path = "/mcp";
    std::string bearer_token;
    std::vector<std::string> allowed_origins;
    std::optional<std::filesystem::path> method_policy_path;
    std::filesystem::path default_project_path;  // empty: default_workspace_path()
    std::filesystem::path skills_path;           // empty: default_skills_path()
    std::vector<std::filesystem::path> extra_skills_paths;
    std::optional<OAuthConfig> oauth;
    std::filesystem::path file_store_path;  // empty: default file store
    std::int64_t file_link_ttl_seconds = 3600;
    std::int64_t file_inline_max_bytes = 8388608;
};

class Config : public ConfigFields {
public:
    // Applies the Config rules (in their order); throws InvalidArgument with the rule's message.
    explicit Config(ConfigFields fields = {});

    std::string origin() const;
    std::string resource_url() const;
    void require_http_token() const;
};

// Loads and validates; `env` replaces the process environment when given.
Config load_config(const std::optional<EnvMap>& env = std::nullopt,
                   const std::optional<std::filesystem::path>& env_file = std::nullopt);
std::filesystem::path load_default_project_path(const std::optional<EnvMap>& env = std::nullopt,
                                                const std::optional<std::filesystem::path>& env_file = std::nullopt);

// Reads a KEY=VALUE environment file (UTF-8, BOM ignored, comments, `export`, single and double
// quotes). Keys without a value are left out. Throws OsError when the file cannot be read.
EnvMap read_env_file(const std::filesystem::path& file);
// The same for the file's text; never throws for what the text holds.
EnvMap parse_env_text(std::string_view text);

// The checkout root: see README ("Default folders").
std::filesystem::path checkout_root();
std::filesystem::path default_workspace_path();
std::filesystem::path default_skills_path();
std::filesystem::path default_file_store_path();

}  // namespace quorlen
