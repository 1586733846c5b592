#include "installed/self_test.hpp"

#include "core/package_version.hpp"

#include "app_support.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace quorlen::installed {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;

TEST(UnpackResult, StructuredContentElseTheFirstTextBlock) {
    struct Case {
        const char* result;
        const char* expected;  // the object, or the failure
    };
    const std::vector<Case> cases{
        {R"({"content": [], "structuredContent": {"total": 3}})", R"({"total":3})"},
        {R"({"content": [{"type": "text", "text": "{\"a\": 1}"}], "isError": false})", R"({"a":1})"},
        {R"({"content": [{"type": "image", "data": ""}, {"type": "text", "text": "{\"b\": 2}"}]})", R"({"b":2})"},
        {R"({"content": [{"type": "text", "text": "{}"}], "isError": true})",
         "OperationError: MCP smoke test returned an error"},
        {R"({"content": [{"type": "text", "text": "[1, 2]"}]})", "OperationError: Unexpected MCP smoke-test result"},
        {R"({"content": [{"type": "text", "text": "not json"}]})", "OperationError: Unexpected MCP smoke-test result"},
        {R"({"content": []})", "OperationError: Unexpected MCP smoke-test result"},
        {R"({"content": [], "structuredContent": "text"})", "OperationError: Unexpected MCP smoke-test result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        bj::object got;
        const std::string failure = failure_of([&] { got = unpack_result(bj::parse(c.result).as_object()); });
        EXPECT_EQ(failure == "succeeded" ? bj::serialize(got) : failure, c.expected);
    }
}

// A resource folder holding exactly what the self-test looks for.
void lay_out_resources(const fs::path& resources) {
    const fs::path extension = resources / "methods" / "chrome_use" / "extension" / "standalone";
    fs::create_directories(extension);
    fs::create_directories(resources / "webui");
    for (const fs::path& file :
         {extension / "manifest.json", extension / "controller.js", resources / "webui" / "index.html",
          resources / "webui" / "app.css.txt", resources / "webui" / "app.js.txt"}) {
        testing::write_file(file, "{}");
    }
}

constexpr update::TrustedKey kKey[] = {{"0123456789abcdef", "uehlFI-jeUmuIIBTRpcS_BH6fragbyDWNL3qXNPw-RQ"}};

TEST(SelfTest, AllChecksPassThenTheResultInItsOrder) {
    testing::TempDir dir;
    lay_out_resources(dir.path());
    // A temporary folder of this test's own, so that self-tests running beside it leave nothing here.
    testing::TempDir tmp;
    const char* const saved = std::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    struct Restore {
        const char* saved;
        const std::string& value;
        ~Restore() { saved ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
    } restore{saved, saved_value};
    const bj::object result = self_test(SelfTestSubject{dir.path(), kKey});
    std::vector<std::string> keys;
    for (const auto& member : result) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "version", "method_count", "ordered_batch", "shell", "png",
                                              "websocket", "tls_context", "extension_assets", "web_ui",
                                              "update_trust_root", "network_enrollment"}));
    EXPECT_EQ(result.at("version"), kPackageVersion);
    EXPECT_GE(result.at("method_count").as_int64(), 10);
    for (const auto& member : result) {
        if (member.value().is_bool()) {
            EXPECT_EQ(member.value().as_bool(), member.key() != "network_enrollment") << member.key();
        }
    }
    // Nothing of the smoke folder is left behind.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        EXPECT_NE(entry.path().filename().string().rfind("quorlen-agent-smoke-", 0), 0u) << entry.path();
    }
}

TEST(SelfTest, TheFirstMissingPieceIsTheFailure) {
    struct Case {
        const char* remove;  // below the resource folder; null: the trust root is empty
        const char* failure;
    };
    const std::vector<Case> cases{
        {"webui/app.css.txt", "OperationError: Desktop web UI assets missing from bundle"},
        {"methods/chrome_use/extension/standalone/controller.js",
         "OperationError: Chrome extension assets missing from bundle"},
        {nullptr, "OperationError: Client update trust root is missing from bundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        testing::TempDir dir;
        lay_out_resources(dir.path());
        if (c.remove != nullptr) fs::remove(dir / c.remove);
        const update::TrustRoot root = c.remove != nullptr ? update::TrustRoot(kKey) : update::TrustRoot();
        EXPECT_EQ(failure_of([&] { self_test(SelfTestSubject{dir.path(), root}); }), c.failure);
    }
}

}  // namespace
}  // namespace quorlen::installed
