// The deny-wins policy: decisions, document validation and the policy file.
#include "core/policy.hpp"
#include "base/errors.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace quorlen {
namespace {

namespace bj = boost::json;
using quorlen::testing::TempDir;

struct Decision {
    const char* document;  // JSON text, or nullptr for the built-in policy
    const char* principal;
    const char* method;
    bool allowed;
};

TEST(MethodPolicy, DenyWinsDecisions) {
    const Decision cases[] = {
        {nullptr, "stdio", "exec_command", true},
        {nullptr, "oauth:any", "anything_at_all", true},
        {R"({"default": {"allow": ["*"], "deny": ["exec_command"]}})", "stdio", "exec_command", false},
        {R"({"default": {"allow": ["*"], "deny": ["exec_command"]}})", "stdio", "read_file", true},
        {R"({"principals": {"stdio": {"allow": ["read_file"]}}})", "stdio", "read_file", true},
        {R"({"principals": {"stdio": {"allow": ["read_file"]}}})", "stdio", "write_file", false},
        // An omitted default rule allows nothing to principals the file does not name.
        {R"({"principals": {"stdio": {"allow": ["read_file"]}}})", "static-bearer", "read_file", false},
        // A principal's rule replaces the default entirely: the default's deny does not apply.
        {R"({"default": {"deny": ["read_file"]}, "principals": {"stdio": {"allow": ["*"]}}})", "stdio", "read_file",
         true},
        {R"({"default": {"allow": ["read_file"], "deny": ["read_file"]}})", "stdio", "read_file", false},
        {R"({"default": {"allow": ["*", "read_file"], "deny": ["*"]}})", "stdio", "read_file", false},
        // No prefix matching and no wildcard other than "*".
        {R"({"default": {"allow": ["read"]}})", "stdio", "read_file", false},
        // Principal names match exactly.
        {R"({"principals": {"oauth:a": {"allow": ["*"]}}})", "oauth:A", "read_file", false},
        {R"({})", "stdio", "read_file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.document ? c.document : "built-in") + " " + c.principal + " " + c.method);
        MethodPolicy policy = c.document ? MethodPolicy(bj::parse(c.document)) : MethodPolicy();
        EXPECT_EQ(policy.can_invoke(c.principal, c.method), c.allowed);
    }
}

TEST(MethodPolicy, InvalidDocumentsAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "Method policy must be a JSON object"},
        {"[]", "Invalid method policy. policy: Input should be a valid object"},
        {R"({"default": {"allow": "read_file"}})",
         "Invalid method policy. default.allow: Input should be a valid array"},
        {R"({"defaults": {}})", "Invalid method policy. defaults: Extra inputs are not permitted"},
        {R"({"default": {"allow": ["Read_File"]}})",
         "Invalid method policy. default.allow.0: String should match pattern"},
        {R"({"default": {"deny": ["read*"]}})", "Invalid method policy. default.deny.0: String should match pattern"},
        {R"({"default": {"allow": [1]}})", "Invalid method policy. default.allow.0: Input should be a valid string"},
        {R"({"principals": []})", "Invalid method policy. principals: Input should be a valid object"},
        {R"({"principals": {"": {}}})",
         "Invalid method policy. principals: Principal names should have at least 1 character"},
        {R"({"principals": {"stdio": {"allow": ["x"], "ask": []}}})",
         "Invalid method policy. principals.stdio.ask: Extra inputs are not permitted"},
        {R"({"principals": {"stdio": null}})",
         "Invalid method policy. principals.stdio: Input should be a valid object"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            MethodPolicy policy{bj::parse(text)};
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
    // Method names have at most 64 characters.
    auto allowing = [](const std::string& name) {
        return bj::value{{"default", {{"allow", bj::array{bj::value(name)}}}}};
    };
    EXPECT_NO_THROW(MethodPolicy(allowing(std::string(64, 'a'))));
    EXPECT_THROW(MethodPolicy(allowing(std::string(65, 'a'))), InvalidArgument);
}

TEST(MethodPolicyFile, LoadsAndRefuses) {
    TempDir dir;
    EXPECT_TRUE(MethodPolicy::load(std::nullopt)->can_invoke("stdio", "exec_command"));

    testing::write_file(dir / "bom.json", "\xEF\xBB\xBF{\"default\": {\"allow\": [\"read_file\"]}}");
    auto policy = MethodPolicy::load(dir / "bom.json");
    EXPECT_TRUE(policy->can_invoke("stdio", "read_file"));
    EXPECT_FALSE(policy->can_invoke("stdio", "write_file"));

    // null never falls back to the allow-all policy.
    testing::write_file(dir / "null.json", "null");
    try {
        MethodPolicy::load(dir / "null.json");
        ADD_FAILURE() << "null accepted";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Method policy must be a JSON object");
    }

    testing::write_file(dir / "broken.json", "{\"default\": ");
    EXPECT_THROW(MethodPolicy::load(dir / "broken.json"), InvalidArgument);

    try {
        MethodPolicy::load(dir / "missing.json");
        ADD_FAILURE() << "missing file accepted";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos);
    }
    EXPECT_THROW(MethodPolicy::load(dir.path()), OsError);
}

}  // namespace
}  // namespace quorlen
