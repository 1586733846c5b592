#include "methods/restart_mcp/restart_mcp.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/config.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"

#include "base/offload.hpp"

namespace quorlen {

namespace bj = boost::json;

RestartAdapter::RestartAdapter(std::optional<std::filesystem::path> project_root, std::string powershell)
    : project_root_(project_root ? std::move(*project_root) : checkout_root()),
      schedule_script_(project_root_ / "scripts" / "schedule-restart.ps1"),
      powershell_(std::move(powershell)) {}

RestartAdapter::~RestartAdapter() = default;

bj::object RestartAdapter::restart() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(schedule_script_, ec)) {
        throw MethodError("RESTART_FAILED", "Restart scheduler is missing: " + schedule_script_.string());
    }
    platform::ProcessSpec spec;
    spec.program = powershell_;
    spec.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", schedule_script_.string()};
    spec.cwd = project_root_;
    spec.no_window = true;
    const auto run = platform::run_captured(spec);
    const std::string out(text::trim(utf8::repaired(run.stdout_bytes)));
    const std::string err(text::trim(utf8::repaired(run.stderr_bytes)));
    if (run.status.return_code() != 0) {
        throw MethodError("RESTART_FAILED", !err.empty() ? err : !out.empty() ? out : "Restart dispatch failed");
    }
    bj::object r;
    r["ok"] = true;
    r["status"] = "dispatched";
    r["message"] = out.empty() ? "MCP restart dispatched" : out;
    return r;
}

bj::object AgentRestartAdapter::restart() {
    throw MethodError("AGENT_RESTART_NOT_CONFIGURED",
                      "This foreground Agent has no restart supervisor. Restart it with its run command; the "
                      "separate HTTP MCP service was not restarted.");
}

namespace methods::restart_mcp {

namespace {

constexpr const char* kSummary =
    "Restart the MCP HTTP server through Task Scheduler and return after the restart is dispatched.";

boost::asio::awaitable<Result> handle(std::shared_ptr<RestartAdapter> adapter) {
    auto job = [adapter] { return adapter->restart(); };
    auto result = co_await offload(std::move(job));
    co_return text_result(result);
}

}  // namespace

const record::Record& command_record() {
    static const record::Record r = record::Record("Command");
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<RestartAdapter> adapter) {
    registry.add("restart_mcp", kSummary, command_record(), [adapter](bj::object) { return handle(adapter); });
}

}  // namespace methods::restart_mcp

}  // namespace quorlen
