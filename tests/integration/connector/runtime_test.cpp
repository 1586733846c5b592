// The connector in front of the real local runtime: what the gateway sends takes the same road as
// any MCP client's call, and an execute repeated on a new session never runs its batch again.
#include "runtime/runtime.hpp"
#include "agent/runtime_dispatcher.hpp"
#include "connector_fixture.hpp"

#include <filesystem>

namespace quorlen::agent::test {
namespace {

TEST_F(ConnectorTest, RealRuntimeAnswersRpcAndRunsAnExecuteOnce) {
    ConfigFields fields;
    fields.default_project_path = dir.path();
    fields.skills_path = dir / "skills";
    fields.file_store_path = dir / "files";
    std::filesystem::create_directories(dir / "skills");
    LocalRuntime local(ctx.get_executor(), Config(fields));
    quorlen::testing::run_on(ctx, [&] { return local.open(); });
    LocalRuntimeDispatcher dispatcher(local);
    Agent agent(ctx.get_executor(), gateway_access(AgentConfig(gateway->origin(), "machine-1", token)), dispatcher,
                fast_options());

    const auto target = dir / "written.txt";
    bj::object params{
        {"name", "call_methods"},
        {"arguments",
         bj::object{{"calls", bj::array{bj::object{{"method", "write_file"},
                                                   {"command", bj::object{{"path", target.string()},
                                                                          {"content", "from the gateway"}}}}}}}}};
    bj::object first;
    gateway->script({
        [&](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            auto tools_request = request(s, "rpc", "w1", {{"method", "tools/list"}});
            auto tools = co_await exchange(s, std::move(tools_request));
            std::vector<std::string> names;
            for (const auto& tool : tools.at("value").at("tools").as_array())
                names.emplace_back(tool.at("name").as_string());
            EXPECT_EQ(names, (std::vector<std::string>{"list_methods", "call_methods", "get_server_instructions"}));
            auto hello_request = request(s, "rpc", "w2", {{"method", "initialize"}, {"params", bj::object{}}});
            auto hello = co_await exchange(s, std::move(hello_request));
            EXPECT_EQ(hello.at("value").at("serverInfo").at("name"), "quorlen-mcp");
            auto bad = request(s, "execute", "w3",
                               {{"request_id", "bad"},
                                {"method", "tools/call"},
                                {"params", bj::object{{"name", "call_methods"}, {"arguments", bj::array{}}}}});
            auto refused = co_await exchange(s, std::move(bad));
            EXPECT_EQ(refused.at("error"), "INVALID_ARGUMENTS");
            auto first_request =
                request(s, "execute", "w4", {{"request_id", "write-1"}, {"method", "tools/call"}, {"params", params}});
            first = co_await exchange(s, std::move(first_request));
            EXPECT_EQ(first.at("value").at("structuredContent").at("hasErrors"), false);
            co_await s.close(1000);
        },
        [&](GatewaySession& s) -> asio::awaitable<void> {
            co_await s.open_session();
            std::filesystem::remove(target);
            auto again_request =
                request(s, "execute", "w5", {{"request_id", "write-1"}, {"method", "tools/call"}, {"params", params}});
            auto again = co_await exchange(s, std::move(again_request));
            EXPECT_EQ(again.at("value"), first.at("value"));
            EXPECT_FALSE(std::filesystem::exists(target));  // the batch did not run a second time
            co_await s.close(4003);
        },
    });
    run(agent);
    EXPECT_EQ(agent.status(), AgentStatus::revoked);
}

}  // namespace
}  // namespace quorlen::agent::test
