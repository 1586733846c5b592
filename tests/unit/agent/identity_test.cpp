#include "agent/identity.hpp"

#include "base/errors.hpp"
#include "platform/file_acl.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

namespace quorlen::agent {
namespace {

const std::string kToken(40, 'T');
constexpr const char* kGatewayRule =
    "InvalidValue: Gateway must be an HTTPS origin without credentials, path, query or fragment";

// "succeeded", or how the identity is refused (as "InvalidValue: <rule>").
std::string failure(std::string_view gateway, std::string_view machine_id, std::string_view token) {
    return testing::failure_of([&] { AgentConfig(gateway, machine_id, token); });
}

TEST(AgentConfig, GatewayOriginRule) {
    struct Case {
        std::string gateway;
        std::string stored;  // "" when refused
    };
    const std::vector<Case> cases = {
        {"https://gw.example.com", "https://gw.example.com"},
        {"https://gw.example.com/", "https://gw.example.com"},
        {"HTTPS://GW.Example.com:8443/", "HTTPS://GW.Example.com:8443"},
        {"https://[::1]:9000", "https://[::1]:9000"},
        {"http://gw.example.com", ""},
        {"wss://gw.example.com", ""},
        {"https://gw.example.com/api", ""},
        {"https://gw.example.com//", ""},
        {"https://gw.example.com?x=1", ""},
        {"https://gw.example.com?", ""},
        {"https://gw.example.com#top", ""},
        {"https://user@gw.example.com", ""},
        {"https://user:pw@gw.example.com", ""},
        {"https://", ""},
        {"https:gw.example.com", ""},
        {"gw.example.com", ""},
        {"https://gw example.com", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        if (c.stored.empty()) {
            EXPECT_EQ(failure(c.gateway, "m", kToken), kGatewayRule) << c.gateway;
            EXPECT_THROW(normalise_gateway(c.gateway), InvalidValue) << c.gateway;
        } else {
            EXPECT_EQ(AgentConfig(c.gateway, "m", kToken).gateway(), c.stored) << c.gateway;
            EXPECT_EQ(normalise_gateway(c.gateway), c.stored) << c.gateway;
        }
    }
}

TEST(AgentConfig, MachineIdAndCredentialPatterns) {
    EXPECT_EQ(failure("https://g", std::string(64, 'm'), std::string(256, 'T')), "succeeded");
    EXPECT_EQ(failure("https://g", "A-z_09", std::string(32, 'T')), "succeeded");
    EXPECT_EQ(failure("https://g", std::string(65, 'm'), kToken), "InvalidValue: Invalid machine_id");
    EXPECT_EQ(failure("https://g", "", kToken), "InvalidValue: Invalid machine_id");
    EXPECT_EQ(failure("https://g", "a.b", kToken), "InvalidValue: Invalid machine_id");
    EXPECT_EQ(failure("https://g", "m", std::string(31, 'T')), "InvalidValue: Invalid device credential");
    EXPECT_EQ(failure("https://g", "m", std::string(257, 'T')), "InvalidValue: Invalid device credential");
    EXPECT_EQ(failure("https://g", "m", kToken + "="), "InvalidValue: Invalid device credential");
    EXPECT_EQ(failure("https://g", "m", kToken + "."), "InvalidValue: Invalid device credential");
    // The gateway is checked first.
    EXPECT_EQ(failure("http://g", "a.b", "x"), kGatewayRule);
}

TEST(AgentConfig, WebsocketUrlKeepsThePort) {
    EXPECT_EQ(AgentConfig("https://gw.example.com:8443/", "m-1", kToken).websocket_url(),
              "wss://gw.example.com:8443/agent/m-1");
    EXPECT_EQ(AgentConfig("https://gw.example.com", "m-1", kToken).websocket_url(), "wss://gw.example.com/agent/m-1");
}

TEST(AgentConfig, PrintableFormHidesTheCredential) {
    std::ostringstream out;
    out << AgentConfig("https://g", "m-1", kToken);
    EXPECT_EQ(out.str().find(kToken), std::string::npos);
    EXPECT_NE(out.str().find("m-1"), std::string::npos);
}

TEST(IdentityFile, WrittenOnceOwnerOnlyAndReadBack) {
    testing::TempDir dir;
    const auto path = dir / "a" / "b" / "identity.json";
    const AgentConfig identity("https://gw.example.com:8443/", "m-1", kToken);
    identity.save_new(path);
    EXPECT_EQ(testing::read_file(path),
              R"({"gateway": "https://gw.example.com:8443", "machine_id": "m-1", "token": ")" + kToken + "\"}");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(AgentConfig::load(path), identity);

    // Never replaced.
    const AgentConfig other("https://other", "m-2", kToken);
    EXPECT_THROW(other.save_new(path), OsError);
    EXPECT_EQ(AgentConfig::load(path), identity);
}

TEST(IdentityFile, RefusesSymbolicLinks) {
    testing::TempDir dir;
    const AgentConfig identity("https://g", "m-1", kToken);
    testing::write_file(dir / "target", "original");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_THROW(identity.save_new(dir / "link"), OsError);
    EXPECT_THROW(identity.save_new(dir / "dangling"), OsError);
    EXPECT_EQ(testing::read_file(dir / "target"), "original");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(IdentityFile, AFailedAclStepRemovesTheFile) {
    struct RefusingAcl : platform::FileAcl {
        bool restrict_to_current_user(const std::filesystem::path&) override { return false; }
    } acl;
    testing::TempDir dir;
    try {
        AgentConfig("https://g", "m-1", kToken).save_new(dir / "identity.json", acl);
        ADD_FAILURE();
    } catch (const OsError& e) {
        EXPECT_STREQ(e.what(), "Unable to restrict device identity ACL; identity was not retained");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "identity.json"));
}

TEST(IdentityFile, LoadFailures) {
    testing::TempDir dir;
    EXPECT_THROW(AgentConfig::load(dir / "absent.json"), OsError);
    EXPECT_THROW(AgentConfig::load(dir.path()), OsError);
    struct Case {
        std::string text;
        std::string outcome;  // "" when only the kind matters
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"{", ""},
        {"[]", ""},
        {R"({"gateway": "https://g", "machine_id": "m"})", "InvalidValue: Missing key: 'token'"},
        {R"({"gateway": "https://g", "token": ")" + kToken + "\"}", "InvalidValue: Missing key: 'machine_id'"},
        {R"({"gateway": "https://g", "machine_id": 5, "token": ")" + kToken + "\"}",
         "InvalidValue: Invalid machine_id"},
        {R"({"gateway": "https://g/x", "machine_id": "m", "token": ")" + kToken + "\"}", kGatewayRule},
        {R"({"gateway": "https://g", "machine_id": "m", "token": "short"})", "InvalidValue: Invalid device credential"},
    };
    for (const auto& c : cases) {
        testing::write_file(dir / "identity.json", c.text);
        const std::string outcome = testing::failure_of([&] { AgentConfig::load(dir / "identity.json"); });
        EXPECT_EQ(outcome.rfind("InvalidValue: ", 0), 0u) << c.text;
        if (!c.outcome.empty()) {
            EXPECT_EQ(outcome, c.outcome) << c.text;
        }
        EXPECT_EQ(outcome.find(kToken), std::string::npos);
    }
    testing::write_file(dir / "identity.json",
                        R"({"token": ")" + kToken + R"(", "extra": [1], "machine_id": "m", "gateway": "https://g/"})");
    EXPECT_EQ(AgentConfig::load(dir / "identity.json"), AgentConfig("https://g", "m", kToken));
}

}  // namespace
}  // namespace quorlen::agent
