// `run_agent`: the composition of the whole agent for one run.
#include "agent/agent_cli.hpp"

#include "agent/cloud_delivery.hpp"
#include "agent/connector.hpp"
#include "agent/device_info.hpp"
#include "agent/identity.hpp"
#include "agent/runtime_dispatcher.hpp"
#include "base/task_group.hpp"
#include "core/config.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/offload.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace quorlen::agent {
namespace asio = boost::asio;

namespace {

asio::awaitable<void> report_task(AgentConfig identity, std::filesystem::path workspace, std::ostream& out) {
    try {
        // The answer (true or false) is not looked at; only a failure is told.
        // Named, not a temporary inside co_await: GCC 12 mishandles captured temporaries there.
        auto work = [identity = std::move(identity), workspace = std::move(workspace)] {
            return report_device_info(identity, workspace);
        };
        co_await offload(std::move(work));
    } catch (...) {
        out << "Device info refresh unavailable; Agent connection continues." << std::endl;
    }
}

}  // namespace

asio::awaitable<std::string> run_agent(std::filesystem::path identity_path,
                                       std::optional<std::filesystem::path> env_file, std::ostream& out,
                                       AgentHooks hooks) {
    auto loop = co_await asio::this_coro::executor;
    auto load = [identity_path, env_file] {
        AgentConfig id = AgentConfig::load(identity_path);
        return std::make_shared<std::pair<AgentConfig, Config>>(std::move(id), load_config(std::nullopt, env_file));
    };
    auto loaded = co_await offload(std::move(load));
    const AgentConfig identity = loaded->first;
    const Config config = loaded->second;

    // Files that methods deliver go to the gateway, never as local links.
    auto delivery = std::make_shared<CloudFileDelivery>(config, identity);
    // Optional so that it can close (ending every command it still runs) as soon as the connector
    // is done with it, rather than after the background tasks.
    std::optional<LocalRuntime> runtime;
    runtime.emplace(loop, config, env_file, delivery);
    co_await runtime->open();
    LocalRuntimeDispatcher dispatcher(*runtime);
    Agent agent(loop, GatewayAccess{identity.websocket_url(), identity.token()}, dispatcher);
    out << "Agent starting: machine_id=" << identity.machine_id() << "; payload logging disabled" << std::endl;

    TaskGroup report(loop);
    report.spawn(report_task(identity, config.default_project_path, out));
    TaskGroup updates(loop);
    // The automatic update loop, when the caller supplies one: it shares this loop with the
    // connector and meets it through agent.requests() and agent.request_update_shutdown().
    if (hooks.update_loop) {
        updates.spawn(hooks.update_loop(agent, identity_path.parent_path(), identity.gateway()));
    }

    std::exception_ptr failure;
    try {
        co_await agent.run();
    } catch (...) {
        failure = std::current_exception();
    }
    // However the connector ended (an interrupt included): end the executions in flight, which
    // use the runtime, stop the update loop, then wait for both background tasks; the report is
    // never cancelled. An interrupt arriving meanwhile must not cut this short (the runtime would
    // go while work still uses it); a second one ends the process instead.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    co_await agent.shutdown();
    runtime.reset();
    updates.cancel_all();
    co_await updates.wait_all();
    co_await report.wait_all();
    if (failure) std::rethrow_exception(failure);
    co_return std::string(status_name(agent.status()));
}

}  // namespace quorlen::agent
