// Loading and validating the method-core configuration from QUORLEN_MCP_* keys.
#include "core/config.hpp"
#include "base/errors.hpp"
#include "platform/paths.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace quorlen {
namespace {

namespace fs = std::filesystem;
using quorlen::testing::TempDir;

// What load_config ends with: "succeeded", or its failure.
std::string failure(const EnvMap& env) {
    return quorlen::testing::failure_of([&] { load_config(env); });
}

// What load_config ends with when it refuses a value with `message` ("" when it accepts it).
std::string refused(const std::string& message) {
    return message.empty() ? "succeeded" : "InvalidArgument: " + message;
}

TEST(ConfigDefaults, NoKeysAtAll) {
    const Config c = load_config(EnvMap{});
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 8787);
    EXPECT_EQ(c.path, "/mcp");
    EXPECT_EQ(c.bearer_token, "");
    EXPECT_TRUE(c.allowed_origins.empty());
    EXPECT_FALSE(c.method_policy_path);
    EXPECT_FALSE(c.oauth);
    EXPECT_TRUE(c.extra_skills_paths.empty());
    EXPECT_EQ(c.file_link_ttl_seconds, 3600);
    EXPECT_EQ(c.file_inline_max_bytes, 8388608);
    // Test executables sit at the top of the build tree, so the root is the build tree's parent.
    const fs::path root = fs::canonical(quorlen::testing::build_dir()).parent_path();
    EXPECT_EQ(checkout_root(), root);
    EXPECT_EQ(c.default_project_path, root / "workspace");
    EXPECT_EQ(c.skills_path, root / "skills");
    EXPECT_EQ(c.file_store_path, root / ".data" / "file-delivery");
    EXPECT_EQ(c.origin(), "http://127.0.0.1:8787");
    EXPECT_EQ(c.resource_url(), "http://127.0.0.1:8787/mcp");
}

struct KeyCase {
    const char* key;
    const char* value;
    const char* message;  // "" when the value is accepted
};

void expect_cases(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(failure({{std::string("QUORLEN_MCP_") + c.key, c.value}}), refused(c.message));
    }
}

TEST(ConfigRoute, RulesInTheirOrder) {
    const char* trailing = "QUORLEN_MCP_PATH must be an absolute route without a trailing slash";
    const char* files = "QUORLEN_MCP_PATH conflicts with the file delivery route";
    const char* auth = "QUORLEN_MCP_PATH conflicts with an authentication route";
    expect_cases({
        {"PATH", "/a-b_c/D9", ""},
        {"PATH", "/files2", ""},
        {"PATH", "/mcp/", trailing},
        {"PATH", "/a//b", trailing},
        {"PATH", "", trailing},  // present but empty gives "/"
        {"PATH", "/m cp", trailing},
        {"PATH", "/files", files},
        {"PATH", "/files/x", files},
        {"PATH", "files/x/", files},  // the file-delivery rule comes before the shape rule
        {"PATH", "/oauth2", auth},
        {"PATH", "/tokens", auth},
        {"PATH", "/authorize/x", auth},
        {"PATH", "/revoke", auth},
        {"PATH", "/.well-known", trailing},  // "." is not a route character, and that rule is first
    });
    EXPECT_EQ(load_config(EnvMap{{"QUORLEN_MCP_PATH", "mcp"}}).path, "/mcp");
    EXPECT_EQ(load_config(EnvMap{{"QUORLEN_MCP_PATH", "  /x  "}}).path, "/x");
}

TEST(ConfigIntegers, DigitsOnlyThenRange) {
    const char* not_int = "QUORLEN_MCP_PORT must be an integer";
    const char* range = "QUORLEN_MCP_PORT must be an integer from 0 to 65535";
    expect_cases({
        {"PORT", "-1", not_int},
        {"PORT", "8.5", not_int},
        {"PORT", "+80", not_int},
        {"PORT", "80 80", not_int},
        {"PORT", "\xd9\xa3", not_int},  // ARABIC-INDIC DIGIT THREE is not a decimal ASCII digit
        {"PORT", "70000", range},
        {"PORT", "65536", range},
        {"PORT", "99999999999999999999999999", range},
        {"PORT", "65535", ""},
        {"PORT", "0", ""},
        {"FILE_LINK_TTL_SECONDS", "-5", "QUORLEN_MCP_FILE_LINK_TTL_SECONDS must be an integer"},
        {"FILE_INLINE_MAX_BYTES", "1e6", "QUORLEN_MCP_FILE_INLINE_MAX_BYTES must be an integer"},
    });
    EXPECT_EQ(load_config(EnvMap{{"QUORLEN_MCP_PORT", "08080"}}).port, 8080);
    EXPECT_EQ(load_config(EnvMap{{"QUORLEN_MCP_PORT", " 8787 "}}).port, 8787);
    EXPECT_EQ(load_config(EnvMap{{"QUORLEN_MCP_PORT", ""}}).port, 8787);
    const Config zeros =
        load_config(EnvMap{{"QUORLEN_MCP_FILE_LINK_TTL_SECONDS", "0"}, {"QUORLEN_MCP_FILE_INLINE_MAX_BYTES", "0"}});
    EXPECT_EQ(zeros.file_link_ttl_seconds, 0);
    EXPECT_EQ(zeros.file_inline_max_bytes, 0);
}

ConfigFields with(const std::function<void(ConfigFields&)>& change) {
    ConfigFields f;
    change(f);
    return f;
}

TEST(ConfigRecord, ConstructorAppliesTheRules) {
    const std::pair<ConfigFields, const char*> cases[] = {
        {with([](ConfigFields& f) { f.file_link_ttl_seconds = -1; }),
         "file_link_ttl_seconds must be a non-negative integer"},
        {with([](ConfigFields& f) { f.file_inline_max_bytes = -1; }),
         "file_inline_max_bytes must be a non-negative integer"},
        {with([](ConfigFields& f) { f.port = -1; }), "QUORLEN_MCP_PORT must be an integer from 0 to 65535"},
        {with([](ConfigFields& f) {
             f.port = 70000;
             f.path = "/files";
         }),
         "QUORLEN_MCP_PATH conflicts with the file delivery route"},
    };
    for (const auto& [fields, message] : cases) {
        SCOPED_TRACE(message);
        try {
            Config c(fields);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    Config v6(with([](ConfigFields& f) {
        f.host = "::1";
        f.port = 9000;
        f.path = "/rpc";
    }));
    EXPECT_EQ(v6.origin(), "http://[::1]:9000");
    EXPECT_EQ(v6.resource_url(), "http://[::1]:9000/rpc");
    EXPECT_EQ(v6.default_project_path, default_workspace_path());
}

TEST(ConfigRecord, BearerTokenLengthForHttp) {
    const char* message = "QUORLEN_MCP_BEARER_TOKEN must contain 32 to 512 characters for HTTP";
    const std::pair<std::string, bool> cases[] = {
        {std::string(31, 'x'), false},
        {std::string(32, 'x'), true},
        {std::string(512, 'x'), true},
        {std::string(513, 'x'), false},
        {"", false},
        // Characters, not bytes: 32 two-byte characters pass, 16 of them do not.
        {[] {
             std::string s;
             for (int i = 0; i < 32; ++i) s += "\xc3\xa9";
             return s;
         }(),
         true},
        {[] {
             std::string s;
             for (int i = 0; i < 16; ++i) s += "\xc3\xa9";
             return s;
         }(),
         false},
    };
    for (const auto& [token, ok] : cases) {
        Config c(with([&](ConfigFields& f) { f.bearer_token = token; }));
        if (ok) {
            EXPECT_NO_THROW(c.require_http_token()) << token.size();
        } else {
            EXPECT_THROW(
                {
                    try {
                        c.require_http_token();
                    } catch (const InvalidArgument& e) {
                        EXPECT_STREQ(e.what(), message);
                        throw;
                    }
                },
                InvalidArgument);
        }
    }
}

TEST(ConfigPaths, ListsExpansionAndResolution) {
    const char* not_json = "QUORLEN_MCP_EXTRA_SKILLS_PATHS must be a JSON array of path strings";
    const char* not_paths = "QUORLEN_MCP_EXTRA_SKILLS_PATHS must be a JSON array of non-empty path strings";
    expect_cases({
        {"EXTRA_SKILLS_PATHS", "[", not_json},
        {"EXTRA_SKILLS_PATHS", "x", not_json},
        {"EXTRA_SKILLS_PATHS", "\"x\"", not_paths},
        {"EXTRA_SKILLS_PATHS", "[\"\"]", not_paths},
        {"EXTRA_SKILLS_PATHS", "[\"  \"]", not_paths},
        {"EXTRA_SKILLS_PATHS", "[1]", not_paths},
        {"EXTRA_SKILLS_PATHS", "{}", not_paths},
        {"EXTRA_SKILLS_PATHS", "[]", ""},
    });
    const fs::path home = *paths::home_directory();
    const Config c = load_config(EnvMap{{"QUORLEN_MCP_EXTRA_SKILLS_PATHS", R"(["~/more", "/opt/skills"])"}});
    EXPECT_EQ(c.extra_skills_paths, (std::vector<fs::path>{paths::resolve("~/more"), "/opt/skills"}));
    EXPECT_EQ(c.extra_skills_paths[0], paths::resolve((home / "more").string()));

    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const fs::path real = fs::canonical(dir / "real");
    const fs::path cwd = fs::current_path();
    const Config p = load_config(EnvMap{
        {"QUORLEN_MCP_DEFAULT_PROJECT_PATH", (dir / "link" / "missing").string()},
        {"QUORLEN_MCP_SKILLS_PATH", "~"},
        {"QUORLEN_MCP_METHOD_POLICY", "~/policy.json"},  // no ~ expansion for the policy
        {"QUORLEN_MCP_FILE_STORE", ""},                  // present but empty: the current folder
    });
    EXPECT_EQ(p.default_project_path, real / "missing");
    EXPECT_EQ(p.skills_path, paths::resolve(home.string()));
    EXPECT_EQ(*p.method_policy_path, paths::resolve((cwd / "~" / "policy.json").string()));
    EXPECT_EQ(p.file_store_path, paths::resolve(cwd.string()));
    EXPECT_EQ(load_default_project_path(EnvMap{{"QUORLEN_MCP_DEFAULT_PROJECT_PATH", "rel/dir"}}),
              paths::resolve((cwd / "rel" / "dir").string()));
    // Only the project folder is read: other faults do not matter there.
    EXPECT_EQ(load_default_project_path(EnvMap{{"QUORLEN_MCP_PORT", "x"}}), default_workspace_path());
}

TEST(ConfigPaths, NulCharactersAreRefused) {
    EXPECT_EQ(failure({{"QUORLEN_MCP_SKILLS_PATH", std::string("/tmp/a\0/b", 9)}}),
              refused("QUORLEN_MCP_SKILLS_PATH must not contain a NUL character"));
}

TEST(ConfigValues, PresentButEmptyAndTrimmed) {
    const Config c = load_config(EnvMap{{"QUORLEN_MCP_HOST", ""},
                                        {"QUORLEN_MCP_BEARER_TOKEN", "  secret  "},
                                        {"QUORLEN_MCP_ALLOWED_ORIGINS", " https://a , ,https://b,"}});
    EXPECT_EQ(c.host, "");
    EXPECT_EQ(c.bearer_token, "secret");
    EXPECT_EQ(c.allowed_origins, (std::vector<std::string>{"https://a", "https://b"}));
}

TEST(ConfigOAuth, PublicUrlAndRedirectRules) {
    const char* bad_public = "QUORLEN_MCP_PUBLIC_URL must be an HTTPS origin without credentials, query or fragment";
    const char* bad_oauth = "OAuth requires an exact HTTPS redirect URI and a client ID";
    expect_cases({
        {"PUBLIC_URL", "https://example.com", ""},
        {"PUBLIC_URL", "HTTPS://example.com:8443/", ""},
        {"PUBLIC_URL", "https://example.com//", ""},
        {"PUBLIC_URL", "https://example.com/mcp", bad_public},
        {"PUBLIC_URL", "https://example.com/?x=1", bad_public},
        {"PUBLIC_URL", "https://example.com?", bad_public},
        {"PUBLIC_URL", "https://example.com/#top", bad_public},
        {"PUBLIC_URL", "http://example.com", bad_public},
        {"PUBLIC_URL", "https://user:pw@example.com", bad_public},
        {"PUBLIC_URL", "https://@example.com", bad_public},
        {"PUBLIC_URL", "https://", bad_public},
        {"PUBLIC_URL", "example.com", bad_public},
        {"PUBLIC_URL", "https://exa mple.com", bad_public},
    });
    const std::string good = "https://agent.example.com";
    const std::vector<std::pair<EnvMap, const char*>> oauth_cases = {
        {{{"QUORLEN_MCP_OAUTH_REDIRECT_URI", "https://client.example/cb?x=1"}}, ""},
        {{{"QUORLEN_MCP_OAUTH_REDIRECT_URI", "http://client.example/cb"}}, bad_oauth},
        {{{"QUORLEN_MCP_OAUTH_REDIRECT_URI", "https://client.example/cb#f"}}, bad_oauth},
        {{{"QUORLEN_MCP_OAUTH_REDIRECT_URI", "https://u@client.example/cb"}}, bad_oauth},
        {{{"QUORLEN_MCP_OAUTH_REDIRECT_URI", ""}}, bad_oauth},
        {{{"QUORLEN_MCP_OAUTH_CLIENT_ID", ""}}, bad_oauth},
    };
    for (auto [env, message] : oauth_cases) {
        SCOPED_TRACE(env.begin()->first + "=" + env.begin()->second);
        env["QUORLEN_MCP_PUBLIC_URL"] = good;
        EXPECT_EQ(failure(env), refused(message));
    }
    // Without a public URL the OAuth keys are not read at all.
    EXPECT_EQ(failure({{"QUORLEN_MCP_OAUTH_CLIENT_ID", ""}}), "succeeded");
}

TEST(ConfigOAuth, NormalisedIssuerAndDefaults) {
    const Config c = load_config(EnvMap{{"QUORLEN_MCP_PUBLIC_URL", "https://agent.example.com:8443//"},
                                        {"QUORLEN_MCP_OAUTH_STORE", "grants.json"}});
    ASSERT_TRUE(c.oauth);
    EXPECT_EQ(c.oauth->issuer_url, "https://agent.example.com:8443/");
    EXPECT_EQ(c.oauth->origin(), "https://agent.example.com:8443");
    EXPECT_EQ(c.origin(), "https://agent.example.com:8443");
    EXPECT_EQ(c.resource_url(), "https://agent.example.com:8443/mcp");
    EXPECT_EQ(c.oauth->client_id, "grok-quorlen-mcp");
    EXPECT_EQ(c.oauth->redirect_uri, OAuthConfig::default_redirect_uri());
    EXPECT_NE(c.oauth->redirect_uri.find("/connectors-oauth-exchange-code/"), std::string::npos);
    EXPECT_EQ(*c.oauth->store_path, paths::resolve((fs::current_path() / "grants.json").string()));
    const Config d = load_config(EnvMap{{"QUORLEN_MCP_PUBLIC_URL", "https://a.example"}});
    EXPECT_EQ(*d.oauth->store_path, paths::resolve((fs::current_path() / ".data/oauth-grants.json").string()));
    EXPECT_NO_THROW(OAuthConfig("https://a.example"));
    EXPECT_THROW(OAuthConfig("https://a.example", ""), InvalidArgument);
}

TEST(ConfigOrder, FirstFailingCheckWins) {
    const std::vector<std::pair<EnvMap, const char*>> cases = {
        {{{"QUORLEN_MCP_EXTRA_SKILLS_PATHS", "["}, {"QUORLEN_MCP_PORT", "x"}},
         "QUORLEN_MCP_EXTRA_SKILLS_PATHS must be a JSON array of path strings"},
        {{{"QUORLEN_MCP_PORT", "x"}, {"QUORLEN_MCP_FILE_LINK_TTL_SECONDS", "x"}},
         "QUORLEN_MCP_PORT must be an integer"},
        {{{"QUORLEN_MCP_FILE_LINK_TTL_SECONDS", "x"}, {"QUORLEN_MCP_FILE_INLINE_MAX_BYTES", "x"}},
         "QUORLEN_MCP_FILE_LINK_TTL_SECONDS must be an integer"},
        {{{"QUORLEN_MCP_PUBLIC_URL", "http://x"}, {"QUORLEN_MCP_PORT", "x"}}, "QUORLEN_MCP_PORT must be an integer"},
        {{{"QUORLEN_MCP_PUBLIC_URL", "http://x"}, {"QUORLEN_MCP_PATH", "/files"}},
         "QUORLEN_MCP_PUBLIC_URL must be an HTTPS origin without credentials, query or fragment"},
        {{{"QUORLEN_MCP_PUBLIC_URL", "http://x"}, {"QUORLEN_MCP_OAUTH_CLIENT_ID", ""}},
         "QUORLEN_MCP_PUBLIC_URL must be an HTTPS origin without credentials, query or fragment"},
        {{{"QUORLEN_MCP_PORT", "70000"}, {"QUORLEN_MCP_PATH", "/files"}},
         "QUORLEN_MCP_PATH conflicts with the file delivery route"},
        {{{"QUORLEN_MCP_PORT", "70000"}, {"QUORLEN_MCP_PATH", "/x/"}},
         "QUORLEN_MCP_PORT must be an integer from 0 to 65535"},
    };
    for (const auto& [env, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(failure(env), refused(message));
    }
}

TEST(ConfigSources, FileUnderEnvironment) {
    TempDir dir;
    const fs::path file = dir / "agent.env";
    quorlen::testing::write_file(file,
                                 "QUORLEN_MCP_PORT=9000\n"
                                 "QUORLEN_MCP_HOST='0.0.0.0'\n"
                                 "QUORLEN_MCP_H2_TEST_ONLY=from-file\n"
                                 "QUORLEN_MCP_PATH\n");
    const Config from_file = load_config(EnvMap{}, file);
    EXPECT_EQ(from_file.port, 9000);
    EXPECT_EQ(from_file.host, "0.0.0.0");
    EXPECT_EQ(from_file.path, "/mcp");  // a key without a value is ignored
    const Config overlaid = load_config(EnvMap{{"QUORLEN_MCP_PORT", "9100"}}, file);
    EXPECT_EQ(overlaid.port, 9100);
    EXPECT_EQ(overlaid.host, "0.0.0.0");

    // The process environment is read (and not changed) when no map is given.
    ASSERT_EQ(::setenv("QUORLEN_MCP_PORT", "9200", 1), 0);
    const Config process = load_config(std::nullopt, file);
    ::unsetenv("QUORLEN_MCP_PORT");
    EXPECT_EQ(process.port, 9200);
    EXPECT_EQ(process.host, "0.0.0.0");
    EXPECT_EQ(std::getenv("QUORLEN_MCP_H2_TEST_ONLY"), nullptr);

    for (const fs::path& missing : {dir / "absent.env", dir.path()}) {
        try {
            load_config(EnvMap{}, missing);
            ADD_FAILURE() << "accepted " << missing;
        } catch (const FileNotFound& e) {
            EXPECT_EQ(std::string(e.what()), "Environment file not found: " + missing.string());
        }
        EXPECT_THROW(load_default_project_path(EnvMap{}, missing), FileNotFound);
    }
}

}  // namespace
}  // namespace quorlen
