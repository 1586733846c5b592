// The computer_use method as clients meet it: every rule of the record with its message, strict
// types, the unsupported platform, the rendering of both result kinds, and one batch through the
// public tool server on the fake desktop: screenshot, click and its observation in one reply.
#include "fake_desktop.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config.hpp"
#include "core/mcp/client.hpp"
#include "core/registry.hpp"
#include "core/tool_server.hpp"
#include "methods/composition.hpp"
#include "methods/computer_use/computer_use.hpp"
#include "platform/crypto.hpp"
#include "platform/png_image.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace asio = boost::asio;
namespace cu = methods::computer_use;

// The message of a refused command without the registry's framing, or "valid".
std::string refusal(const std::string& json_text) {
    const auto outcome = cu::command_record().validate(bj::parse(json_text));
    if (outcome.ok()) return "valid";
    return record::render_errors(outcome.errors);
}

TEST(ComputerUseMethod, RulesRefuseWithTheirMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"action": "click", "x": 10})", "command: click requires x and y"},
        {R"({"action": "click", "x": 10, "y": 20})", "valid"},
        {R"({"action": "move", "y": 1})", "command: move requires x and y"},
        {R"({"action": "double_click", "x": 1, "y": null})", "command: double_click requires x and y"},
        {R"({"action": "click", "x": -1, "y": 5})", "command: screenshot coordinates cannot be negative"},
        {R"({"action": "click", "x": -1, "y": 5, "coordinateSpace": "desktop"})", "valid"},
        {R"({"action": "type", "text": "", "x": -3, "y": -3})", "command: screenshot coordinates cannot be negative"},
        {R"({"action": "type", "text": "", "x": -3})", "valid"},
        {R"({"action": "drag", "path": [{"x": 1, "y": 1}]})", "command: drag requires path with at least two points"},
        {R"({"action": "drag"})", "command: drag requires path with at least two points"},
        {R"({"action": "drag", "path": [{"x": 1, "y": 1}, {"x": 2, "y": -2}]})",
         "command: screenshot coordinates cannot be negative"},
        {R"({"action": "scroll", "deltaY": 5, "x": 1})", "command: scroll x and y must be supplied together"},
        {R"({"action": "scroll"})", "command: scroll requires non-zero deltaX or deltaY"},
        {R"({"action": "scroll", "deltaY": -120})", "valid"},
        {R"({"action": "type"})", "command: type requires text"},
        {R"({"action": "type", "text": ""})", "valid"},
        {R"({"action": "keypress", "keys": []})", "command: keypress requires at least one key"},
        {R"({"action": "keypress"})", "command: keypress requires at least one key"},
        {R"({"action": "activate_window"})", "command: activate_window requires hwnd"},
        {R"({"action": "control"})", "command: control requires controlAction"},
        {R"({"action": "control", "controlAction": "acquire"})", "valid"},
        {R"({"action": "control", "controlAction": "release"})", "command: control release requires leaseId"},
        {R"({"action": "control", "controlAction": "renew"})", "command: control renew requires leaseId"},
        {R"({"action": "wait", "text": "\u0000"})", "valid"},  // text is ignored by wait
    };
    for (const auto& [command, expected] : cases) EXPECT_EQ(refusal(command), expected) << command;
}

TEST(ComputerUseMethod, FieldsAreStrict) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"action": "click", "x": 1, "y": 1, "clickCount": 4})", "clickCount"},
        {R"({"action": "wait", "durationMs": 60001})", "durationMs"},
        {R"({"action": "wait", "observeDelayMs": 5001})", "observeDelayMs"},
        {R"({"action": "control", "controlAction": "acquire", "leaseTtlMs": 999})", "leaseTtlMs"},
        {R"({"action": "control", "controlAction": "status", "leaseId": "1234567"})", "leaseId"},
        {R"({"action": "click", "x": 10.0, "y": 1})", "x"},
        {R"({"action": "screenshot", "observeAfter": "true"})", "observeAfter"},
        {R"({"action": "drag", "path": [{"x": 1, "y": 1, "z": 1}, {"x": 2, "y": 2}]})", "path.0.z"},
        {R"({"action": "drag", "path": [{"x": 1.5, "y": 1}, {"x": 2, "y": 2}]})", "path.0.x"},
        {R"({"action": "explode"})", "action"},
        {R"({"action": "state", "extra": 1})", "extra"},
        {R"({"action": "keypress", "keys": ["a", 1]})", "keys.1"},
        {R"({})", "action"},
    };
    for (const auto& [command, location] : cases) {
        EXPECT_TRUE(refusal(command).starts_with(location + ": ")) << command << " -> " << refusal(command);
    }
}

bj::object invoke(MethodRegistry& registry, const std::string& json_text) {
    const bj::value command = bj::parse(json_text);
    return run([&]() -> asio::awaitable<Result> {
        co_return co_await registry.invoke(std::string("stdio"), std::string("computer_use"), command);
    });
}

TEST(ComputerUseMethod, OffWindowsEveryValidCallIsUnsupported) {
    MethodRegistry registry;
    cu::register_method(registry, std::make_shared<cu::UnsupportedComputerAdapter>());
    EXPECT_EQ(failure_of([&] { invoke(registry, R"({"action": "state"})"); }),
              "MethodError UNSUPPORTED_PLATFORM: Computer use currently supports Windows only");
    EXPECT_EQ(failure_of([&] { invoke(registry, R"({"action": "teleport"})"); }).substr(0, 62),
              "MethodError INVALID_COMMAND: Invalid command for computer_use.");
    const bj::object entry =
        registry.list_methods("stdio", std::string("computer_use")).at("methods").at(0).as_object();
    EXPECT_EQ(entry.at("summary"), cu::kSummary);
    EXPECT_EQ(entry.at("annotations"), bj::parse(R"({"readOnlyHint": false, "destructiveHint": true,
        "idempotentHint": false, "openWorldHint": true})"));
}

bj::object call_methods(mcp::Server& server, const bj::object& arguments) {
    return run([&]() -> asio::awaitable<bj::object> {
        mcp::InMemoryClient client(server);
        co_await client.open();
        co_return co_await client.call_tool("call_methods", arguments);
    });
}

TEST(ComputerUseMethod, TheComposedMethodAnswersOffWindows) {
    TempDir dir;
    const Config config = load_config(EnvMap{{"QUORLEN_MCP_DEFAULT_PROJECT_PATH", (dir / "projects").string()},
                                             {"QUORLEN_MCP_SKILLS_PATH", (dir / "skills").string()},
                                             {"QUORLEN_MCP_FILE_STORE", (dir / "store").string()}});
    const auto registry = create_registry(config, {nullptr, nullptr, agent_restart_adapter()});
    const auto server = create_server(*registry);
    const bj::object reply = call_methods(*server, bj::parse(R"({"calls": [
        {"method": "computer_use", "command": {"action": "state"}},
        {"method": "computer_use", "command": {"action": "click", "x": 10}}]})")
                                                       .as_object());
    const bj::array& results = reply.at("structuredContent").at("results").as_array();
    EXPECT_EQ(results.at(0).at("structuredContent"), bj::parse(R"({"error": {"code": "UNSUPPORTED_PLATFORM",
                  "message": "Computer use currently supports Windows only"}})"));
    EXPECT_EQ(results.at(1).at("structuredContent").at("error").at("code"), "INVALID_COMMAND");
    EXPECT_NE(std::string(results.at(1).at("structuredContent").at("error").at("message").as_string())
                  .find("click requires x and y"),
              std::string::npos);
}

TEST(ComputerUseMethod, RendersImagesAndValues) {
    FakeSetup f;
    MethodRegistry registry;
    cu::register_method(registry, std::shared_ptr<cu::ComputerAdapter>(f.adapter.release()));
    const Result shot = invoke(registry, R"({"action": "screenshot"})");
    const bj::array& content = shot.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0].at("type"), "image");
    EXPECT_EQ(content[0].at("mimeType"), "image/png");
    EXPECT_EQ(content[1].at("type"), "text");
    // The same metadata twice: indented text and structuredContent.
    EXPECT_EQ(content[1].at("text"), bj::value(json::pretty(shot.at("structuredContent"))));
    EXPECT_EQ(shot.at("structuredContent").at("action"), "screenshot");
    EXPECT_FALSE(shot.contains("isError"));

    const Result state = invoke(registry, R"({"action": "windows"})");
    EXPECT_EQ(state.at("content").as_array().size(), 1u);
    EXPECT_FALSE(state.contains("structuredContent"));
    EXPECT_EQ(json::parse(std::string(state.at("content").at(0).at("text").as_string())).at("action"), "windows");
}

TEST(ComputerUseMethod, OneBatchLooksActsAndLooksAgain) {
    FakeSetup f;
    f.desktop.image = std::pair<int, int>{1000, 400};
    MethodRegistry registry;
    cu::register_method(registry, std::shared_ptr<cu::ComputerAdapter>(f.adapter.release()));
    const auto server = create_server(registry);
    const bj::object reply = call_methods(*server, bj::parse(R"({"calls": [
        {"method": "computer_use", "command": {"action": "screenshot"}},
        {"method": "computer_use", "command": {"action": "click", "x": 750, "y": 100, "observeDelayMs": 0}}]})")
                                                       .as_object());
    EXPECT_EQ(reply.at("isError"), false);
    const bj::array& content = reply.at("content").as_array();
    std::vector<std::string> types;
    for (const bj::value& block : content) types.emplace_back(block.at("type").as_string());
    EXPECT_EQ(types, (std::vector<std::string>{"text", "image", "text", "text", "image", "text"}));

    const bj::value first = json::parse(std::string(content[2].at("text").as_string()));
    const bj::value second = json::parse(std::string(content[5].at("text").as_string()));
    EXPECT_EQ(second.at("performedAction"), "click");
    EXPECT_EQ(second.at("actionResult"), bj::parse(R"({"ok": true, "action": "click", "observeNext": false})"));
    EXPECT_NE(second.at("screenshotId"), first.at("screenshotId"));
    // Image pixel (750, 100) at scale 2 from (-1000, 0) is desktop (500, 200).
    EXPECT_EQ(f.desktop.take_log(), (std::vector<std::string>{"cursor 500 200", "mouse 2", "mouse 4"}));
    const auto png = platform::decode_png(crypto::base64_decode(std::string(content[4].at("data").as_string())));
    EXPECT_EQ(png.width, 1000);
}

}  // namespace
}  // namespace quorlen::testing
