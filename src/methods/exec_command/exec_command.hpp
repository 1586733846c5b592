// The exec_command method: the ExecCommand record and its registration over a ShellAdapter.
// Only the composition includes this header.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"
#include "methods/exec_command/shell_adapter.hpp"

#include <memory>

namespace quorlen::methods::exec_command {

// The ExecCommand record: action, command, cwd, executionId, timeoutSeconds and the rules that
// tie them to the action.
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<ShellAdapter> adapter);

}  // namespace quorlen::methods::exec_command
