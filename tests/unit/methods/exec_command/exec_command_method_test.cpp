// exec_command through the registry: the record's strictness and rules with their messages, and
// the result text of the handler.
#include "methods/exec_command/exec_command.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace quorlen::methods::exec_command {
namespace {

namespace bj = boost::json;

class ExecCommandMethodTest : public ::testing::Test {
protected:
    boost::asio::io_context ctx;
    std::shared_ptr<ShellAdapter> adapter = std::make_shared<ShellAdapter>();
    MethodRegistry registry;

    void SetUp() override { register_method(registry, adapter); }
    Result call(const std::string& command_json) {
        return quorlen::testing::run_on(
            ctx, [&] { return registry.invoke("stdio", "exec_command", json::parse(command_json)); });
    }
    // The failure of the call, which must be a refusal of the command.
    std::string refusal(const std::string& command_json) {
        const std::string failure = quorlen::testing::failure_of([&] { call(command_json); });
        EXPECT_EQ(failure.rfind("MethodError INVALID_COMMAND: Invalid command for exec_command. ", 0), 0u)
            << command_json << " -> " << failure;
        return failure;
    }
};

TEST_F(ExecCommandMethodTest, RulesAreCheckedInOrderWithTheirMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({})", "command is required when action=start"},
        {R"({"action": "start", "cwd": "/tmp"})", "command is required when action=start"},
        {R"({"command": "true", "executionId": "abc"})", "executionId is not allowed when action=start"},
        {R"({"action": "status"})", "executionId is required when action=status"},
        {R"({"action": "wait", "command": "x"})", "executionId is required when action=wait"},
        {R"({"action": "stop", "executionId": "a", "command": "x"})",
         "command and cwd are not allowed when action=stop"},
        {R"({"action": "wait", "executionId": "a", "cwd": "/"})", "command and cwd are not allowed when action=wait"},
        {R"({"action": "stop", "executionId": "a", "timeoutSeconds": 5})",
         "timeoutSeconds is not allowed when action=stop"},
        {R"({"action": "status", "executionId": "a", "timeoutSeconds": 0})",
         "timeoutSeconds is not allowed when action=status"},
    };
    for (const auto& [command, rule] : cases) {
        const auto message = refusal(command);
        EXPECT_NE(message.find(rule), std::string::npos) << command << " -> " << message;
    }
}

TEST_F(ExecCommandMethodTest, FieldsAreStrict) {
    for (const char* command : {
             R"({"command": "true", "timeoutSeconds": 61})",
             R"({"command": "true", "timeoutSeconds": -1})",
             R"({"command": "true", "timeoutSeconds": 10.0})",
             R"({"command": "true", "timeoutSeconds": "5"})",
             R"({"command": "true", "timeoutSeconds": true})",
             R"({"command": ""})",
             R"({"command": "true", "cwd": ""})",
             R"({"command": 5})",
             R"({"action": "run", "command": "true"})",
             R"({"action": "status", "execution_id": "abc"})",
             R"({"command": "true", "timeout_seconds": 5})",
         }) {
        refusal(command);
    }
}

TEST_F(ExecCommandMethodTest, PublishedSchemaListsTheFields) {
    auto schema = command_record().json_schema();
    EXPECT_EQ(schema.at("type"), "object");
    EXPECT_EQ(schema.at("additionalProperties"), false);
    std::vector<std::string> names;
    for (const auto& p : schema.at("properties").as_object()) names.emplace_back(p.key());
    EXPECT_EQ(names, (std::vector<std::string>{"action", "command", "cwd", "executionId", "timeoutSeconds"}));
}

TEST_F(ExecCommandMethodTest, ResultIsPrettyTextAndNeverAnError) {
    auto result = call(R"({"command": "printf 'caf\\303\\251'; exit 3"})");
    EXPECT_FALSE(result.contains("isError"));
    EXPECT_FALSE(result.contains("structuredContent"));
    const auto& block = result.at("content").as_array().at(0).as_object();
    EXPECT_EQ(block.at("type"), "text");
    const std::string text(block.at("text").as_string());
    EXPECT_EQ(text.rfind("{\n  \"status\": \"completed\",\n  \"executionId\": \"", 0), 0u) << text;
    EXPECT_NE(text.find("\"stdout\": \"caf\xC3\xA9\""), std::string::npos) << text;  // non-ASCII as it is
    auto body = json::parse(text).as_object();
    EXPECT_EQ(body.at("exitCode"), 3);
    EXPECT_TRUE(body.at("signal").is_null());
}

TEST_F(ExecCommandMethodTest, UnknownIdIsNotFoundForEveryAction) {
    for (const char* command : {R"({"action": "status", "executionId": "0123"})",
                                R"({"action": "wait", "executionId": "0123", "timeoutSeconds": 0})",
                                R"({"action": "stop", "executionId": "0123"})"}) {
        try {
            call(command);
            ADD_FAILURE() << command;
        } catch (const MethodError& e) {
            EXPECT_EQ(e.code(), "EXECUTION_NOT_FOUND");
        }
    }
}

}  // namespace
}  // namespace quorlen::methods::exec_command
