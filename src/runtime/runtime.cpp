#include "runtime/runtime.hpp"

#include "base/async_mutex.hpp"
#include "base/errors.hpp"
#include "base/offload.hpp"
#include "core/mcp/client.hpp"
#include "core/tool_server.hpp"
#include "methods/composition.hpp"
#include "methods/skills/skill_catalog.hpp"

namespace quorlen {

namespace bj = boost::json;

namespace {

bool is_public_tool(std::string_view name) {
    return name == "call_methods" || name == "list_methods" || name == "get_server_instructions";
}

// The catalog embedded in the instructions: a fresh discovery on every rendering, so a newly
// installed skill shows up without a restart.
SkillsCatalogProvider catalog_provider(const Config& config) {
    return
        [root = config.skills_path, extra = config.extra_skills_paths] { return SkillCatalog(root, extra).discover(); };
}

}  // namespace

ToolServerOptions runtime_server_options(const Config& config, const std::optional<std::filesystem::path>& env_file) {
    ToolServerOptions options;
    options.transport = Transport::Stdio;
    if (!config.default_project_path.empty()) options.default_project_path = config.default_project_path;
    if (env_file) {
        // Re-read on every rendering, so an edit of agent.env shows up at the next initialize.
        options.default_project_path_provider = [file = *env_file] {
            return load_default_project_path(std::nullopt, file);
        };
    }
    options.skills_catalog_provider = catalog_provider(config);
    return options;
}

namespace {

// Built outside coroutines: g++ 12 mishandles initializer lists inside coroutine bodies. The
// instructions are read from the server, so they are rendered afresh.
bj::object initialize_answer(const mcp::Server& server, std::string instructions) {
    return bj::object{
        {"protocolVersion", mcp::kLatestProtocolVersion},
        {"capabilities", bj::object{{"tools", bj::object{}}}},
        {"serverInfo", bj::object{{"name", server.identity().name}, {"version", server.identity().version}}},
        {"instructions", std::move(instructions)}};
}

bj::object without_nulls(bj::object in) {
    for (auto it = in.begin(); it != in.end();) {
        it = it->value().is_null() ? in.erase(it) : std::next(it);
    }
    return in;
}

}  // namespace

struct LocalRuntime::State {
    State(Config c, const std::optional<std::filesystem::path>& env_file, std::shared_ptr<FileDelivery> delivery)
        : config(std::move(c)),
          registry(create_registry(config, CompositionOptions{nullptr, std::move(delivery), agent_restart_adapter()})),
          server(create_server(*registry, runtime_server_options(config, env_file))),
          client(*server) {}

    Config config;
    std::unique_ptr<MethodRegistry> registry;
    std::unique_ptr<mcp::Server> server;
    mcp::InMemoryClient client;
    AsyncMutex lock;  // one tools/call at a time, in arrival order
};

LocalRuntime::LocalRuntime(boost::asio::any_io_executor loop, Config config,
                           std::optional<std::filesystem::path> env_file, std::shared_ptr<FileDelivery> delivery)
    : state_(std::make_unique<State>(std::move(config), env_file, std::move(delivery))) {
    (void)loop;  // everything runs on the executor of the coroutines that call in
}

LocalRuntime::~LocalRuntime() = default;

const Config& LocalRuntime::config() const { return state_->config; }

boost::asio::awaitable<void> LocalRuntime::open() { co_await state_->client.open(); }

boost::asio::awaitable<bj::object> LocalRuntime::dispatch(std::string method, bj::object params) {
    State& s = *state_;
    if (method == "initialize") {
        // Rendering reads the skill folders and the env file: never on the loop.
        auto render = [&s] { return s.server->instructions(); };
        std::string instructions = co_await offload(std::move(render));
        co_return initialize_answer(*s.server, std::move(instructions));
    }
    if (method == "ping") co_return bj::object{};
    if (method == "tools/list") co_return without_nulls(co_await s.client.list_tools());
    if (method != "tools/call") throw CodedError("UNSUPPORTED_RPC_METHOD");

    const bj::value* name = params.if_contains("name");
    if (name == nullptr || !name->is_string() || !is_public_tool(name->get_string())) {
        throw CodedError("UNSUPPORTED_PUBLIC_TOOL");
    }
    bj::object arguments;
    if (const bj::value* given = params.if_contains("arguments")) {
        if (!given->is_object()) throw CodedError("INVALID_ARGUMENTS");
        arguments = given->get_object();
    }
    auto guard = co_await s.lock.lock();
    bj::object result = co_await s.client.call_tool(std::string(name->get_string()), std::move(arguments));
    guard.release();
    co_return without_nulls(std::move(result));
}

}  // namespace quorlen
