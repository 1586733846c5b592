// The restart_mcp method: dispatches a restart of the MCP service through a scheduling script
// (which hands it to the Windows Task Scheduler, outside this process tree) and answers as soon
// as the restart is dispatched.
//
// `RestartAdapter` serves an MCP service run from a source checkout; the agent registers
// `AgentRestartAdapter` instead, which always refuses. `restart()` blocks until the script ends:
// the handler calls it on a worker thread. Only the composition and the runtime include this.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorlen {

class RestartAdapter {
public:
    // `project_root` absent: the checkout this program was built from. `powershell`: the program
    // that runs the script.
    explicit RestartAdapter(std::optional<std::filesystem::path> project_root = std::nullopt,
                            std::string powershell = "powershell.exe");
    virtual ~RestartAdapter();

    // {"ok": true, "status": "dispatched", "message": ...}. Throws MethodError RESTART_FAILED
    // (missing or failing script); an operating-system failure to start PowerShell passes as it is.
    virtual boost::json::object restart();

    const std::filesystem::path& project_root() const { return project_root_; }
    const std::filesystem::path& schedule_script() const { return schedule_script_; }

private:
    std::filesystem::path project_root_;
    std::filesystem::path schedule_script_;
    std::string powershell_;
};

// The agent runs in the foreground of its own supervisor (or none): it cannot restart itself.
class AgentRestartAdapter : public RestartAdapter {
public:
    // Throws MethodError AGENT_RESTART_NOT_CONFIGURED.
    boost::json::object restart() override;
};

namespace methods::restart_mcp {

// The empty Command record: every field is refused.
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<RestartAdapter> adapter);

}  // namespace methods::restart_mcp

}  // namespace quorlen
