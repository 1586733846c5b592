// chrome_use through the registry: the record's field checks and its rules in their order, and
// the handler's turning of outcomes into results and errors (with an adapter that answers from a
// script instead of a browser).
#include "images.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "methods/chrome_use/chrome_use.hpp"
#include "platform/crypto.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
using namespace methods::chrome_use;

const std::string kBrowser = "123e4567-e89b-42d3-a456-426614174000";
const std::string kTab = kBrowser + ":42";
const std::string kPage = "00000000-0000-4000-8000-000000000001";

// Answers every command with the next scripted outcome and remembers what it was given.
class ScriptedAdapter : public BrowserAdapter {
public:
    explicit ScriptedAdapter(std::filesystem::path dir) : BrowserAdapter(std::move(dir)) {}
    boost::asio::awaitable<bj::object> execute_async(bj::object args) override {
        seen.push_back(args);
        co_return outcome;
    }
    bj::object outcome{{"value", {{"ok", true}}}};
    std::vector<bj::object> seen;
};

class ChromeUseMethod : public ::testing::Test {
protected:
    void SetUp() override { register_method(registry, adapter); }
    Result call(const std::string& command_json) {
        return run([&] { return registry.invoke("stdio", "chrome_use", json::parse(command_json)); });
    }
    std::string failure(const std::string& command_json) {
        return failure_of([&] { call(command_json); });
    }

    TempDir dir;
    std::shared_ptr<ScriptedAdapter> adapter = std::make_shared<ScriptedAdapter>(dir.path());
    MethodRegistry registry;
};

std::string with(const std::string& action, const std::string& extra = "") {
    return R"({"action": ")" + action + R"(", "tabId": ")" + kTab + R"(", "pageId": ")" + kPage + "\"" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

TEST_F(ChromeUseMethod, RulesInTheirOrder) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"action": "tabs", "browserId": "abc"})", "browserId must be an incarnation UUID from status"},
        {R"({"action": "tabs", "tabId": ")" + kBrowser + R"(:9007199254740992"})",
         "tabId must be the exact UUID:nativeId returned by tabs"},
        {R"({"action": "tabs", "tabId": ")" + kBrowser + R"("})",
         "tabId must be the exact UUID:nativeId returned by tabs"},
        {R"({"action": "tabs", "tabId": "123E4567-E89B-42D3-A456-426614174000:1", "browserId": ")" + kBrowser + "\"}",
         "browserId and tabId must identify the same browser"},
        {R"({"action": "snapshot", "tabId": ")" + kTab + R"(", "pageId": "p"})",
         "pageId must be the top-level observation UUID"},
        {R"({"action": "snapshot"})", "This action requires tabId"},
        {R"({"action": "click", "tabId": ")" + kTab + R"(", "ref": "e1"})", "This action requires a current pageId"},
        {with("click", R"("x": 1, "y": 2)"), "Use ref or x/y with a current viewport screenshotId"},
        {with("scroll", R"("ref": "", "x": 1, "y": 2, "screenshotId": "")"),
         "Use ref or x/y with a current viewport screenshotId"},
        {with("type", R"("text": "a")"), "An editable/select ref is required"},
        {with("fill", R"("ref": "e1")"), "text is required; empty fill clears the field"},
        {with("select", R"("ref": "e1")"), "values is required"},
        {with("key", R"("key": "")"), "key is required"},
        {with("drag", R"("ref": "e1", "toX": 1)"), "A drag destination ref or screenshot coordinates are required"},
        {with("dialog"), "accept is required"},
        {with("evaluate", R"("expression": "")"), "expression is required"},
        {with("navigate"), "url is required"},
        {with("navigate", R"("url": "ABOUT:BLANK")"),
         "Only HTTP(S), file with Chrome permission, and about:blank are supported"},
        {with("navigate", R"("url": "javascript:void 0")"),
         "Only HTTP(S), file with Chrome permission, and about:blank are supported"},
        {R"({"action": "new", "url": "example.com"})",
         "Only HTTP(S), file with Chrome permission, and about:blank are supported"},
        {R"({"action": "new", "url": "http:///path"})", "HTTP(S) URLs require a hostname"},
        {R"({"action": "new", "url": "https://user@example.com/"})", "Do not embed credentials in a URL"},
        {R"({"action": "new", "url": "file://me:pw@host/x"})", "Do not embed credentials in a URL"},
        {R"({"action": "new", "url": "https://exa mple.com/"})", "URL cannot be parsed"},
    };
    for (const auto& [command, rule] : refused) {
        const auto message = failure(command);
        EXPECT_EQ(message.rfind("MethodError INVALID_COMMAND: ", 0), 0u) << command << " -> " << message;
        EXPECT_NE(message.find(rule), std::string::npos) << command << " -> " << message;
    }
    const std::vector<std::string> accepted = {
        R"({"action": "tabs"})",
        R"({"action": "new", "url": "about:blank"})",
        R"({"action": "status"})",
        R"({"action": "snapshot", "tabId": ")" + kBrowser + R"(:9007199254740991", "maxNodes": 0})",
        R"({"action": "tabs", "tabId": "123E4567-E89B-42D3-A456-426614174000:1"})",
        with("click", R"("ref": "e1")"),
        with("click", R"("x": 0, "y": 2.5, "screenshotId": "s1")"),
        with("fill", R"("ref": "e1", "text": "")"),
        with("select", R"("ref": "e1", "values": [])"),
        with("navigate", R"("direction": "back")"),
        with("navigate", R"("url": "https://example.com/a?b#c")"),
        with("navigate", R"("url": "file:///tmp/x.html")"),
        with("drag", R"("ref": "e1", "toRef": "e2")"),
        with("screenshot", R"("scale": 1)"),
    };
    for (const auto& command : accepted) EXPECT_EQ(failure(command), "succeeded") << command;
}

TEST_F(ChromeUseMethod, FieldsAreStrict) {
    for (const char* command : {
             R"({"action": "tabs", "scale": 0})",
             R"({"action": "tabs", "timeoutSeconds": 0})",
             R"({"action": "tabs", "maxNodes": -1})",
             R"({"action": "tabs", "maxNodes": 1.0})",
             R"({"action": "tabs", "clickCount": 0})",
             R"({"action": "tabs", "headless": "yes"})",
             R"({"action": "tabs", "x": -1})",
             R"({"action": "tabs", "values": [1]})",
             R"({"action": "tabs", "unknown": 1})",
             R"({"action": "teleport"})",
             R"({})",
         }) {
        EXPECT_EQ(failure(command).rfind("MethodError INVALID_COMMAND: ", 0), 0u) << command;
    }
    EXPECT_TRUE(adapter->seen.empty());
}

TEST_F(ChromeUseMethod, SendsDefaultsWithoutNullsAndRendersTheValue) {
    const auto result = call(R"({"action": "tabs", "browserId": null, "deltaX": 2})");
    ASSERT_EQ(adapter->seen.size(), 1u);
    const auto& sent = adapter->seen[0];
    EXPECT_FALSE(sent.contains("browserId"));
    EXPECT_FALSE(sent.contains("url"));
    EXPECT_EQ(sent.at("timeoutSeconds"), 60.0);
    EXPECT_EQ(sent.at("maxNodes"), 300);
    EXPECT_EQ(sent.at("deltaX"), 2);
    EXPECT_EQ(sent.at("headless"), true);
    EXPECT_EQ(sent.begin()->key(), "action");
    EXPECT_EQ(result.at("content").at(0).at("text"), R"({"ok": true})");
    const std::filesystem::path file(std::string(result.at("structuredContent").at("resultPath").as_string()));
    EXPECT_EQ(file.parent_path(), dir.path() / "results");
}

TEST_F(ChromeUseMethod, ErrorOutcomesBecomeMethodErrors) {
    adapter->outcome = {
        {"error",
         {{"code", "BROWSER_OFFLINE"}, {"message", "Load the generated Chrome extension, then call status."}}}};
    EXPECT_EQ(failure(R"({"action": "tabs"})"),
              "MethodError BROWSER_OFFLINE: Load the generated Chrome extension, then call status.");
    adapter->outcome = {{"error", bj::object{}}};
    EXPECT_EQ(failure(R"({"action": "tabs"})"), "MethodError BROWSER_ERROR: Browser operation failed");
    // An image that is not PNG or JPEG fails the call as an execution failure, not a MethodError.
    adapter->outcome = {{"image", {{"data", crypto::base64_encode(gif_image())}}}};
    EXPECT_EQ(failure(R"({"action": "screenshot", "tabId": ")" + kTab + "\"}"),
              "InvalidValue: Unsupported browser image");
}

}  // namespace
}  // namespace quorlen::testing
