// The whole agent, in this process, ending while commands run: the gateway revokes the device
// while one execute is still waiting for its command and another command, started earlier, runs
// on in the background. The agent must end within a bound, leave no process of either command
// tree behind, and free nothing that the work in flight still uses (this test also runs in the
// sanitizer build, where such a use is reported).
#include "agent/agent_cli.hpp"
#include "agent/connector.hpp"
#include "base/json.hpp"
#include "support/gateway/fleet_endpoints.hpp"
#include "support/gateway/gateway_ca.hpp"
#include "support/gateway/test_gateway.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <csignal>
#include <sstream>

namespace quorlen::testing {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;

const std::string kMachine = "machine-9";
const std::string kToken = "dev1ce-T0KEN_shutdown_abcdefghijklmnopqrstuvwxyz";

// A shell that records its own pid and that of a background child, then waits for the child.
std::string recording_command(const std::filesystem::path& dir, const std::string& name) {
    const auto shell = (dir / (name + ".shell")).string();
    const auto child = (dir / (name + ".child")).string();
    return "echo $$ > '" + shell + "'; sleep 300 & echo $! > '" + child + ".tmp'; mv '" + child + ".tmp' '" + child +
           "'; wait";
}

bj::object exec_call(const std::string& command, int budget) {
    bj::object exec{{"command", command}, {"timeoutSeconds", budget}};
    return bj::object{{"method", "exec_command"}, {"command", exec}};
}

bj::object execute(const std::string& boot, const std::string& id, bj::array calls) {
    return bj::object{{"type", "request"},
                      {"wire_id", "wire-" + id},
                      {"boot_id", boot},
                      {"action", "execute"},
                      {"request_id", id},
                      {"method", "tools/call"},
                      {"params", bj::object{{"name", "call_methods"}, {"arguments", bj::object{{"calls", calls}}}}}};
}

asio::awaitable<void> until_exists(std::filesystem::path file) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; i < 2000 && !std::filesystem::exists(file); ++i) {
        pause.expires_after(10ms);
        co_await pause.async_wait(asio::use_awaitable);
    }
    if (!std::filesystem::exists(file)) throw std::runtime_error("command did not start: " + file.string());
}

int read_pid(const std::filesystem::path& file) { return std::stoi(read_file(file)); }

// The test gateway on this test's loop, trusted while it lives, and an enrolled identity for it
// with an agent.env whose folders lie in a temporary folder.
struct EnrolledAgent {
    TempDir dir;
    GatewayCa ca;
    TrustScope trust{ca, dir.path()};
    asio::io_context ctx;
    TestGateway gateway{ctx.get_executor(), ca.issue_loopback()};
    FleetEndpoints fleet{gateway.origin(), kMachine, kToken};
    std::filesystem::path identity = dir / "identity.json";
    std::filesystem::path env = dir / "agent.env";

    EnrolledAgent() {
        gateway.on_http(fleet.handler());
        write_file(identity, bj::serialize(bj::object{
                                 {"gateway", gateway.origin()}, {"machine_id", kMachine}, {"token", kToken}}));
        std::filesystem::create_directories(dir / "work");
        write_file(env, "QUORLEN_MCP_DEFAULT_PROJECT_PATH='" + (dir / "work").string() + "'\n" +
                            "QUORLEN_MCP_SKILLS_PATH='" + (dir / "skills").string() + "'\n" +
                            "QUORLEN_MCP_FILE_STORE='" + (dir / "store").string() + "'\n");
    }
};

TEST(AgentShutdown, RevokedWhileCommandsRunEndsThemAll) {
    EnrolledAgent a;
    const TempDir& dir = a.dir;
    asio::io_context& ctx = a.ctx;
    TestGateway& gateway = a.gateway;
    const auto& identity = a.identity;
    const auto& env = a.env;

    bj::object background;
    gateway.script({[&](GatewaySession& s) -> asio::awaitable<void> {
        bj::object hello = co_await s.open_session();
        const std::string boot(hello.at("boot_id").as_string());
        // Started with no wait: it answers `running` and goes on in the background.
        bj::array started{exec_call(recording_command(dir.path(), "background"), 0)};
        auto first = execute(boot, "background", started);
        co_await s.send_json(first);
        background = co_await s.receive_message(30s);
        co_await until_exists(dir / "background.child");
        // Still waiting for its command when the device is revoked; the call after it must never
        // start.
        bj::array waiting{exec_call(recording_command(dir.path(), "in-flight"), 60),
                          exec_call("touch '" + (dir / "next-call").string() + "'", 60)};
        auto second = execute(boot, "in-flight", waiting);
        co_await s.send_json(second);
        co_await until_exists(dir / "in-flight.child");
        co_await s.close(4003);
    }});

    std::ostringstream out;
    auto agent = [&] { return agent::run_agent(identity, env, out); };
    const std::string status = run_on(ctx, agent, 60s);
    gateway.check();
    EXPECT_EQ(status, "revoked");
    ASSERT_TRUE(background.contains("value")) << json::compact_ascii(background);
    const auto text = background.at("value").at("content").as_array().back().at("text").as_string();
    EXPECT_NE(text.find("\"status\": \"running\""), std::string::npos) << text;

    EXPECT_FALSE(std::filesystem::exists(dir / "next-call"));
    for (const char* name : {"background.shell", "background.child", "in-flight.shell", "in-flight.child"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(dir / name));
        const int pid = read_pid(dir / name);
        EXPECT_TRUE(process_ended(pid)) << "process " << pid << " outlived the agent";
        if (!process_ended(pid, 0ms)) ::kill(pid, SIGKILL);
    }
}

// What the update loop hook was given, and how often it asked to stop.
struct HookSeen {
    std::filesystem::path state;
    std::string gateway;
    int requests = 0;
};
HookSeen hook_seen;

// An update loop that has staged an update: once the agent is online it asks to stop until granted.
asio::awaitable<void> stop_for_update(agent::Agent& agent, std::filesystem::path state, std::string gateway) {
    hook_seen.state = state;
    hook_seen.gateway = gateway;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; i < 2000; ++i) {
        if (agent.status() == agent::AgentStatus::online) {
            ++hook_seen.requests;
            const bool granted = co_await agent.request_update_shutdown();
            if (granted) co_return;
        }
        pause.expires_after(10ms);
        co_await pause.async_wait(asio::use_awaitable);
    }
    throw std::runtime_error("the update shutdown was never granted");
}

TEST(AgentShutdown, AnUpdateLoopGrantedItsShutdownEndsTheRunForTheUpdate) {
    EnrolledAgent a;
    a.gateway.script({[](GatewaySession& s) -> asio::awaitable<void> {
        co_await s.open_session();
        co_await s.wait_closed(30s);
    }});

    std::ostringstream out;
    agent::AgentHooks hooks;
    hooks.update_loop = &stop_for_update;
    auto agent = [&] { return agent::run_agent(a.identity, a.env, out, hooks); };
    const std::string status = run_on(a.ctx, agent, 60s);
    a.gateway.check();
    EXPECT_EQ(status, "update");
    EXPECT_EQ(agent::exit_code_for_status(status), agent::kUpdateExitCode);
    EXPECT_EQ(hook_seen.state, a.dir.path());
    EXPECT_EQ(hook_seen.gateway, a.gateway.origin());
    EXPECT_GE(hook_seen.requests, 1);
}

}  // namespace
}  // namespace quorlen::testing
