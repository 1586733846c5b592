// Process trees: who descends from whom, when each process was created, and killing a tree
// including processes that have left it.
//
// `ProcessTable` is the narrow view of the operating system's process list that the tree logic
// needs; `system_process_table()` is the real one (/proc on Linux, Toolhelp and process handles
// on Windows) and tests give the logic a fake. The table is stateless and may be used from any
// thread; the logic functions work on their arguments only.
#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace quorlen::platform {

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Seconds since the epoch; absent when the process is gone or cannot be queried.
    virtual std::optional<double> creation_time(pid_type pid) = 0;
    // Direct children; absent when the process is gone or cannot be listed.
    virtual std::optional<std::vector<pid_type>> children(pid_type pid) = 0;
    // Forcible termination; false when the process has vanished or access is refused.
    virtual bool kill(pid_type pid) = 0;
    // Waits up to `limit` for every one of `pids` to end.
    virtual void wait_gone(const std::vector<pid_type>& pids, std::chrono::milliseconds limit) = 0;
};

ProcessTable& system_process_table();

// Process id to creation time, as the tree observer recorded them.
using ObservedProcesses = std::map<pid_type, double>;

// All current descendants of `root`, recursively, parents before their children; empty when
// `root` cannot be listed.
std::vector<pid_type> descendants(ProcessTable& table, pid_type root);

// One pass of the tree observer: records `root` and its current descendants in `observed`,
// keeping the first creation time seen for an id. Processes that vanish or cannot be queried are
// skipped; a vanished root ends the pass. A process already recorded is not queried again, which
// keeps a pass over a stable tree down to listing children.
void observe_tree(ProcessTable& table, pid_type root, ObservedProcesses& observed);

// Kills `root`, its current descendants, and every observed process that still runs with the
// creation time recorded for it (within 0.001 s; a reused id belongs to a stranger and is left
// alone). The root is killed last; one that vanished or refuses is skipped; then waits up to
// `limit` for all of them. Returns the ids in the order they were killed. Blocking: for worker
// threads.
std::vector<pid_type> kill_observed_tree(ProcessTable& table, pid_type root, const ObservedProcesses& observed,
                                         std::chrono::milliseconds limit = std::chrono::milliseconds(750));

// Whether this platform terminates a shell's tree by the observed-tree kill (Windows) rather than
// by signalling its process group (POSIX).
bool tree_kill_uses_observed();

}  // namespace quorlen::platform
