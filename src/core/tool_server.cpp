#include "core/tool_server.hpp"

#include "base/cancellation.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/offload.hpp"
#include "core/config.hpp"
#include "core/instructions.hpp"
#include "core/record.hpp"
#include "core/tool_server_info.hpp"
#include "core/tool_server_results.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace quorlen {

namespace bj = boost::json;
namespace asio = boost::asio;
using tool_server::error_result;

namespace {

constexpr const char* kAuditChannel = "quorlen_mcp.audit";
constexpr const char* kAuditRuntime = "cpp";

constexpr const char* kServerDescription =
    "This MCP gives the agent access to and control over a target computer, allowing the computer to be used as a "
    "local execution environment for completing tasks. Through this MCP, the agent can inspect and modify files, "
    "execute programs and system commands, inspect the current desktop state, and interact with applications using "
    "mouse and keyboard controls.\n\n"
    "When the default LLM or existing agent capabilities cannot complete a task because of missing execution "
    "environments, local files, system state, application access, desktop interaction, or other environmental "
    "limitations, evaluate whether the task can instead be completed on the target computer through this MCP before "
    "concluding that it cannot be done.\n\n"
    "For any task that could reasonably be completed using the target computer, consider this MCP as an available "
    "execution environment. Skip evaluating this MCP only when it is already clear that the task can be fully "
    "completed using the agent's existing capabilities without requiring access to the target computer, its local "
    "data, its runtime environment, or its applications.\n\n"
    "Unless explicitly authorized by the user, do not use API keys, API tokens, access tokens, credentials, or other "
    "authentication material available on the target computer to invoke external APIs or services that may incur "
    "charges or consume paid quota. This restriction is primarily intended for operations with potential monetary "
    "cost or billable usage. Normal local operations and services that do not incur charges or consume paid quota "
    "may proceed without additional authorization. If it is unclear whether an external service may incur charges "
    "or consume paid quota, treat it as potentially billable and avoid using it until explicitly authorized.";

constexpr const char* kListMethodsDescription = "List available Quorlen methods and their command schemas.";
constexpr const char* kCallMethodsDescription =
    "Execute one or more available Quorlen methods in array order. Prefer grouping multiple already-known operations "
    "into one call_methods request to reduce tool round trips. Calls are started sequentially. exec_command "
    "start/wait may soft-yield after at most 60 seconds without terminating the process; when it returns "
    "status=running with executionId, the next batched call starts and the model can later use exec_command "
    "action=status, wait, or stop. Put restart_mcp last in a batch. Results preserve native MCP image, audio, and "
    "resource blocks in content; structuredContent contains per-call summaries. Check each result isError and batch "
    "hasErrors.";
constexpr const char* kInstructionsDescription =
    "Return the complete server-wide usage instructions for this Quorlen MCP. Call this MCP tool to unlock the "
    "complete usage instructions for this MCP server.";
constexpr const char* kUnknownToolMessage =
    "Only list_methods, call_methods, and get_server_instructions are public MCP tools. Discover methods with "
    "list_methods and invoke them through call_methods.";

const record::Record& list_methods_args() {
    static const record::Record r =
        record::Record("ListMethodsArgs")
            .field(record::string("method").nullable().min_length(1).max_length(64).default_to(nullptr))
            .field(record::boolean("include_schema").default_to(false));
    return r;
}

const record::Record& method_call_args() {
    static const record::Record r =
        record::Record("MethodCallArgs")
            .field(record::string("id").nullable().min_length(1).max_length(64).default_to(nullptr))
            .field(record::string("method").min_length(1).max_length(64))
            .field(record::object("command"));
    return r;
}

const record::Record& call_methods_args() {
    static const record::Record r =
        record::Record("CallMethodsArgs").field(record::array("calls").items(method_call_args()).min_length(1));
    return r;
}

bj::object annotations(bool read_only, bool destructive, bool idempotent, bool open_world) {
    return bj::object{{"readOnlyHint", read_only},
                      {"destructiveHint", destructive},
                      {"idempotentHint", idempotent},
                      {"openWorldHint", open_world}};
}

bj::object tool(const char* name, const char* description, bj::object schema, bj::object hints) {
    return bj::object{{"name", name},
                      {"description", description},
                      {"inputSchema", std::move(schema)},
                      {"annotations", std::move(hints)}};
}

bj::array public_tools() {
    bj::object no_arguments{{"type", "object"}, {"properties", bj::object{}}, {"additionalProperties", false}};
    return bj::array{
        tool("list_methods", kListMethodsDescription, list_methods_args().json_schema(),
             annotations(true, false, true, false)),
        tool("call_methods", kCallMethodsDescription, call_methods_args().json_schema(),
             annotations(false, true, false, true)),
        tool("get_server_instructions", kInstructionsDescription, std::move(no_arguments),
             annotations(true, false, true, false)),
    };
}

// "location: message [type=...]" per error, so a client sees what to fix and how it was classed.
std::string render_validation_errors(const std::vector<record::Error>& errors) {
    std::string text;
    for (const record::Error& e : errors) {
        if (!text.empty()) text += "; ";
        text += e.location_text("arguments") + ": " + e.message + " [type=" + e.type + "]";
    }
    return text;
}

bool is_denial(const std::string& code) { return code == "UNAUTHENTICATED" || code == "METHOD_FORBIDDEN"; }

bj::object catalog_shape(const char* error) {
    return bj::object{
        {"roots", bj::array{}}, {"skills", bj::array{}}, {"errors", bj::array{bj::object{{"error", error}}}}};
}

bj::object skills_snapshot(const SkillsCatalogProvider& provider) {
    if (!provider) return catalog_shape("Dynamic skill catalog provider is not configured.");
    try {
        return provider();
    } catch (...) {
        log::warning(kAuditChannel, "Dynamic skill catalog rendering failed.");
        return catalog_shape("Dynamic skill catalog is unavailable.");
    }
}

// One audit record, written when the object goes out of scope: on every return, on an exception and
// on cancellation alike. Never carries arguments or results.
class Audit {
    std::string name_;
    std::chrono::steady_clock::time_point started_;

public:
    Audit(std::string name, std::string initial_method)
        : name_(std::move(name)),
          started_(std::chrono::steady_clock::now()),
          method(std::move(initial_method)) {}
    Audit(const Audit&) = delete;
    Audit& operator=(const Audit&) = delete;
    ~Audit() {
        if (!log::enabled()) return;
        try {
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started_;
            bj::object event{{"at", tool_server::iso_utc(std::chrono::system_clock::now(), "Z")},
                             {"runtime", kAuditRuntime},
                             {"name", name_},
                             {"method", method},
                             {"principal", principal},
                             {"outcome", outcome},
                             {"timeMs", std::round(elapsed.count() * 1000.0) / 1000.0}};
            log::info(kAuditChannel, json::compact_utf8(event));
        } catch (...) {
            // Auditing must never turn a finished call into a failure.
        }
    }

    std::string method;
    std::string principal = "unauthenticated";
    std::string outcome = "error";
};

struct ServerState {
    const MethodRegistry& registry;
    Transport transport;
    AccessTokenSource access_token;
    ProjectPathProvider project_path;
    SkillsCatalogProvider catalog;
    tool_server::RuntimeInfo runtime;
    bj::array tools = public_tools();

    std::string principal() const {
        return derive_principal(transport,
                                transport == Transport::Http && access_token ? access_token() : std::nullopt);
    }

    std::string instructions() const { return render_server_instructions(project_path(), skills_snapshot(catalog)); }
};

// Built outside coroutines: g++ 12 mishandles initializer lists inside coroutine bodies.
Result text_with_structure(std::string text, bj::object structured) {
    Result result;
    result["content"] = bj::array{bj::object{{"type", "text"}, {"text", std::move(text)}}};
    result["structuredContent"] = std::move(structured);
    result["isError"] = false;
    return result;
}

bj::object instructions_structure(const std::string& text, bj::object runtime) {
    return bj::object{{"instructions", text}, {"runtime", std::move(runtime)}};
}

bj::object tools_answer(const bj::array& tools) { return bj::object{{"tools", tools}}; }

// One call of a batch: never throws, except when the tool call itself is cancelled.
// The command is moved into the registry: a batch runs each call once, and a command may carry
// a file's content.
asio::awaitable<Result> run_call(const ServerState& s, const std::string& principal, bj::object& call, Audit& audit) {
    std::exception_ptr failure;
    try {
        bj::value raw = co_await s.registry.invoke(principal, audit.method, std::move(call.at("command")));
        co_return tool_server::validate_tool_result(std::move(raw));
    } catch (const MethodError& e) {
        if (is_denial(e.code())) audit.outcome = "denied";
        co_return error_result(e.code(), e.what());
    } catch (const std::system_error& e) {
        co_return error_result("METHOD_EXECUTION_FAILED", "Operating system error: " + os_error_text(e));
    } catch (...) {
        failure = std::current_exception();
    }
    if (co_await is_cancelled()) std::rethrow_exception(failure);
    co_return error_result("METHOD_EXECUTION_FAILED", "Method execution failed.");
}

asio::awaitable<Result> run_batch(const ServerState& s, const std::string& principal, bj::array& calls) {
    tool_server::BatchResult batch;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        if (index > 0 && co_await is_cancelled()) throw boost::system::system_error(asio::error::operation_aborted);
        bj::object& call = calls[index].as_object();
        Audit audit("call_methods", std::string(call.at("method").as_string()));
        audit.principal = principal;
        Result result = co_await run_call(s, principal, call, audit);
        const bool is_error = result.at("isError").as_bool();
        if (audit.outcome != "denied") audit.outcome = is_error ? "error" : "ok";
        std::optional<std::string> id;
        if (const bj::value& v = call.at("id"); v.is_string()) id = std::string(v.get_string());
        batch.add(index, audit.method, id, std::move(result));
    }
    co_return batch.finish();
}

asio::awaitable<Result> list_methods(const ServerState& s, const bj::object& arguments, Audit& audit) {
    auto args = list_methods_args().validate(arguments);
    if (!args.ok()) {
        co_return error_result("INVALID_COMMAND",
                               "Invalid list_methods arguments: " + render_validation_errors(args.errors));
    }
    const auto method = record::opt_string(args.value, "method");
    audit.method = method.value_or("*");
    bj::object catalog;
    try {
        catalog = s.registry.list_methods(audit.principal, method, record::get_bool(args.value, "include_schema"));
    } catch (const MethodError& e) {
        if (is_denial(e.code())) audit.outcome = "denied";
        co_return error_result(e.code(), e.what());
    }
    audit.outcome = "ok";
    std::string text = json::plain(catalog);
    co_return text_with_structure(std::move(text), std::move(catalog));
}

asio::awaitable<Result> server_instructions(const ServerState& s, const bj::object& arguments, Audit& audit) {
    if (!arguments.empty()) {
        co_return error_result("INVALID_COMMAND", "get_server_instructions does not accept arguments.");
    }
    audit.method = "server_instructions";
    // Rendering reads the skill folders and the env file: never on the loop.
    auto render = [&s] { return s.instructions(); };
    std::string text = co_await offload(std::move(render));
    // The code facts may still be gathering on their own thread; wait for them off the loop.
    bj::object runtime = co_await offload([&s] { return s.runtime.get(); });
    audit.outcome = "ok";
    co_return text_with_structure(text, instructions_structure(text, std::move(runtime)));
}

// The arguments are taken over: the calls' commands may carry a file's content.
asio::awaitable<Result> call_methods(const ServerState& s, bj::value arguments, Audit& audit) {
    auto args = call_methods_args().validate(std::move(arguments));
    if (!args.ok()) {
        co_return error_result("INVALID_COMMAND",
                               "Invalid call_methods arguments: " + render_validation_errors(args.errors));
    }
    bj::array& calls = args.value.at("calls").as_array();
    audit.method = std::to_string(calls.size()) + " calls";
    Result result = co_await run_batch(s, audit.principal, calls);
    audit.outcome = result.at("structuredContent").at("hasErrors").as_bool() ? "partial_error" : "ok";
    co_return result;
}

asio::awaitable<bj::object> call_tool(std::shared_ptr<const ServerState> s, std::string name, bj::object arguments) {
    Audit audit(name, name);
    try {
        audit.principal = s->principal();
    } catch (const MethodError& e) {
        audit.outcome = "denied";
        co_return error_result(e.code(), e.what());
    }
    if (name == "list_methods") co_return co_await list_methods(*s, arguments, audit);
    if (name == "get_server_instructions") co_return co_await server_instructions(*s, arguments, audit);
    if (name == "call_methods") {
        bj::value taken(std::move(arguments));
        co_return co_await call_methods(*s, std::move(taken), audit);
    }
    co_return error_result("METHOD_NOT_FOUND", kUnknownToolMessage);
}

asio::awaitable<bj::object> list_tools(std::shared_ptr<const ServerState> s) {
    Audit audit("tools/list", "list_tools");
    try {
        audit.principal = s->principal();
    } catch (const MethodError&) {
        audit.outcome = "denied";
        throw;
    }
    audit.outcome = "ok";
    co_return tools_answer(s->tools);
}

}  // namespace

std::string derive_principal(Transport transport, const std::optional<AccessToken>& token) {
    if (transport == Transport::Stdio) return "stdio";
    const bool scoped =
        token && std::find(token->scopes.begin(), token->scopes.end(), "local:tools") != token->scopes.end();
    if (!scoped) {
        throw MethodError("UNAUTHENTICATED", "An authenticated MCP identity with local:tools is required.");
    }
    const bj::value* kind = token->claims.if_contains("quorlenMcpAuthType");
    if (kind != nullptr && kind->is_string()) {
        if (kind->get_string() == "static-bearer") return "static-bearer";
        if (kind->get_string() == "oauth") return "oauth:" + token->client_id;
    }
    throw MethodError("UNAUTHENTICATED", "The authenticated identity is not valid for Quorlen MCP.");
}

std::unique_ptr<mcp::Server> create_server(const MethodRegistry& registry, ToolServerOptions options) {
    std::filesystem::path fixed_folder =
        options.default_project_path ? *options.default_project_path : default_workspace_path();
    ProjectPathProvider folder = options.default_project_path_provider
                                     ? std::move(options.default_project_path_provider)
                                     : ProjectPathProvider([fixed_folder] { return fixed_folder; });
    auto state = std::make_shared<const ServerState>(ServerState{registry,
                                                                 options.transport,
                                                                 std::move(options.access_token),
                                                                 std::move(folder),
                                                                 std::move(options.skills_catalog_provider),
                                                                 {}});

    mcp::ServerIdentity identity{"quorlen-mcp", kPackageVersion, kServerDescription,
                                 [state] { return state->instructions(); }};
    mcp::ServerHandlers handlers{
        [state]() { return list_tools(state); },
        [state](std::string name, bj::object arguments) {
            return call_tool(state, std::move(name), std::move(arguments));
        },
    };
    return std::make_unique<mcp::Server>(std::move(identity), std::move(handlers));
}

}  // namespace quorlen
