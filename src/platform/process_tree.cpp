// Tree walking and the observed-tree kill, over any ProcessTable.
#include "platform/process_tree.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace quorlen::platform {

std::vector<pid_type> descendants(ProcessTable& table, pid_type root) {
    std::vector<pid_type> found;
    std::deque<pid_type> pending{root};
    while (!pending.empty()) {
        const pid_type parent = pending.front();
        pending.pop_front();
        auto kids = table.children(parent);
        if (!kids) continue;
        for (pid_type kid : *kids) {
            // A cycle cannot happen in a real table; a fake or a reused id must not loop forever.
            if (kid == root || std::find(found.begin(), found.end(), kid) != found.end()) continue;
            found.push_back(kid);
            pending.push_back(kid);
        }
    }
    return found;
}

void observe_tree(ProcessTable& table, pid_type root, ObservedProcesses& observed) {
    auto record = [&](pid_type pid) {
        if (observed.count(pid) != 0) return true;
        auto created = table.creation_time(pid);
        if (!created) return false;
        observed.emplace(pid, *created);
        return true;
    };
    if (!record(root)) return;
    auto kids = table.children(root);
    if (!kids) return;  // the root vanished
    std::deque<pid_type> pending(kids->begin(), kids->end());
    std::size_t visited = 0;
    while (!pending.empty() && visited++ < 100000) {
        const pid_type pid = pending.front();
        pending.pop_front();
        if (!record(pid)) continue;
        if (auto more = table.children(pid)) pending.insert(pending.end(), more->begin(), more->end());
    }
}

std::vector<pid_type> kill_observed_tree(ProcessTable& table, pid_type root, const ObservedProcesses& observed,
                                         std::chrono::milliseconds limit) {
    std::vector<pid_type> collected;
    auto add = [&](pid_type pid) {
        if (std::find(collected.begin(), collected.end(), pid) == collected.end()) collected.push_back(pid);
    };
    const bool root_alive = table.creation_time(root).has_value();
    if (root_alive) add(root);
    for (pid_type pid : descendants(table, root)) add(pid);
    for (const auto& [pid, recorded] : observed) {
        auto now = table.creation_time(pid);
        if (now && std::fabs(*now - recorded) < 0.001) add(pid);
    }
    // The root goes last, so that its descendants cannot be re-parented out of reach first.
    auto at = std::find(collected.begin(), collected.end(), root);
    if (at != collected.end()) std::rotate(at, at + 1, collected.end());

    std::vector<pid_type> killed;
    for (pid_type pid : collected) {
        if (table.kill(pid)) killed.push_back(pid);
    }
    if (!collected.empty()) table.wait_gone(collected, limit);
    return killed;
}

}  // namespace quorlen::platform
