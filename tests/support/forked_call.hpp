// Runs a blocking call in a forked child, so that a call that hangs or runs away with memory
// fails one test instead of wedging or exhausting the test process.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quorlen::testing {

// Runs `call` in a child process (its data size capped) and returns what it returned. A child that
// does not finish within `limit` is killed; a child that dies instead of returning yields
// "killed by signal N" or "exited with status N" (the child was killed after `limit` when N is 9).
// Only blocking code without threads of its own is safe to run this way.
std::string run_in_child(const std::function<std::string()>& call,
                         std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace quorlen::testing
