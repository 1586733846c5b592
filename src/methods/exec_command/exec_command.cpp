#include "methods/exec_command/exec_command.hpp"

#include "core/result.hpp"

namespace quorlen::methods::exec_command {

namespace bj = boost::json;

namespace {

constexpr const char* kSummary =
    "Execute PowerShell on Windows or a POSIX shell. Start/wait may wait at most 60 seconds; if a command is "
    "still running it returns status=running plus executionId without terminating the process. Use "
    "action=status, wait, or stop with that executionId to inspect, continue waiting, or terminate it.";

constexpr int kDefaultBudget = 60;

bool given(const bj::object& cmd, const char* key) {
    const auto* v = cmd.if_contains(key);
    return v != nullptr && !v->is_null();
}

using Check = std::optional<std::string>;

}  // namespace

const record::Record& command_record() {
    static const record::Record r =
        record::Record("ExecCommand")
            .field(record::string("action")
                       .one_of({"start", "status", "wait", "stop"})
                       .default_to("start")
                       .describe("start launches a command; status inspects it; wait waits again; stop "
                                 "terminates its process tree."))
            .field(record::string("command").nullable().min_length(1).describe(
                "Shell command. Required only when action=start."))
            .field(record::string("cwd").nullable().min_length(1).describe(
                "Working directory. Allowed only when action=start."))
            .field(record::string("executionId")
                       .nullable()
                       .min_length(1)
                       .describe("Execution identifier returned by a yielded command. Required for status, "
                                 "wait, and stop."))
            .field(record::integer("timeoutSeconds")
                       .nullable()
                       .range(0, 60)
                       .describe("Soft wait budget in seconds for start or wait. Defaults to 60. Expiry does "
                                 "not terminate the process."))
            // The rules are checked in this order and the first broken one is reported.
            .rule([](const bj::object& cmd) -> Check {
                if (cmd.at("action") == "start" && !given(cmd, "command")) {
                    return "command is required when action=start";
                }
                return std::nullopt;
            })
            .rule([](const bj::object& cmd) -> Check {
                if (cmd.at("action") == "start" && given(cmd, "executionId")) {
                    return "executionId is not allowed when action=start";
                }
                return std::nullopt;
            })
            .rule([](const bj::object& cmd) -> Check {
                const auto action = std::string(cmd.at("action").as_string());
                if (action != "start" && !given(cmd, "executionId")) {
                    return "executionId is required when action=" + action;
                }
                return std::nullopt;
            })
            .rule([](const bj::object& cmd) -> Check {
                const auto action = std::string(cmd.at("action").as_string());
                if (action != "start" && (given(cmd, "command") || given(cmd, "cwd"))) {
                    return "command and cwd are not allowed when action=" + action;
                }
                return std::nullopt;
            })
            .rule([](const bj::object& cmd) -> Check {
                const auto action = std::string(cmd.at("action").as_string());
                if ((action == "stop" || action == "status") && given(cmd, "timeoutSeconds")) {
                    return "timeoutSeconds is not allowed when action=" + action;
                }
                return std::nullopt;
            });
    return r;
}

namespace {

boost::asio::awaitable<Result> handle(std::shared_ptr<ShellAdapter> adapter, bj::object cmd) {
    const auto action = record::get_string(cmd, "action");
    const int budget = static_cast<int>(record::opt_int(cmd, "timeoutSeconds").value_or(kDefaultBudget));
    // Arguments are named before the co_await: g++ 12 may destroy temporaries inside a co_await
    // expression twice.
    bj::object result;
    if (action == "start") {
        auto command = record::get_string(cmd, "command");
        auto cwd = record::opt_string(cmd, "cwd");
        result = co_await adapter->exec(std::move(command), std::move(cwd), budget);
    } else {
        auto id = record::get_string(cmd, "executionId");
        if (action == "status") {
            result = co_await adapter->status(std::move(id));
        } else if (action == "wait") {
            result = co_await adapter->wait(std::move(id), budget);
        } else {
            result = co_await adapter->stop(std::move(id));
        }
    }
    co_return text_result(result);
}

}  // namespace

void register_method(MethodRegistry& registry, std::shared_ptr<ShellAdapter> adapter) {
    registry.add("exec_command", kSummary, command_record(),
                 [adapter](bj::object cmd) { return handle(adapter, std::move(cmd)); });
}

}  // namespace quorlen::methods::exec_command
