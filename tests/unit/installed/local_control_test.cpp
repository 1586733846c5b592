#include "installed/local_control.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <unistd.h>

namespace quorlen::installed {
namespace {
namespace fs = std::filesystem;
using platform::ProcessCommandLine;

std::optional<platform::pid_type> no_parent(platform::pid_type) { return 1; }

TEST(AgentSearch, MatchesRunWithTheSameStateDirectoryOnly) {
    testing::TempDir dir;
    fs::create_directories(dir / "real" / "state");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const fs::path state = dir / "real" / "state";
    const std::string s = state.string();
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir.path());
    const std::vector<ProcessCommandLine> processes = {
        {10, {"/opt/q/quorlen-agent", "run", "--state-dir", s}},
        {11, {"quorlen-agent", "run", "--state-dir", s + "/"}},
        {12, {"quorlen-agent", "--state-dir", (dir / "link" / "state").string(), "run"}},
        {13, {"quorlen-agent", "run", "--state-dir", "real/./state"}},  // relative to our folder
        {14, {"quorlen-agent", "run", "--state-dir", s + "-other"}},
        {15, {"quorlen-agent", "status", "--state-dir", s}},
        {16, {"quorlen-agent", "run", "--state-dir"}},
        {17, {"quorlen-agent", "run", "--state-dir", (dir / "REAL" / "state").string()}},
        {18, {"quorlen-agent", "run", "--state-dir", (dir / "other").string(), "--state-dir", s}},
        {19, {"quorlen-agent", "run --state-dir " + s}},
        {20, {"quorlen-agent", "run", "--state-dir", s}},  // the searching process itself
        {21, {"quorlen-agent", "run", "--state-dir", std::string("/bad\0path", 9)}},
    };
    const auto found = agent_pids(processes, state, "linux", 20, no_parent);
    fs::current_path(cwd);
    EXPECT_EQ(found, (std::vector<platform::pid_type>{10, 11, 12, 13}));
}

TEST(AgentSearch, AChildOfAnAgentIsNoSecondAgent) {
    // A child between its start and its own program shows the agent's command line.
    const std::vector<std::string> agent = {"quorlen-agent", "run", "--state-dir", "/nosuch/state"};
    const std::vector<ProcessCommandLine> processes = {{30, agent}, {31, agent}, {40, agent}, {41, {"lspci"}}};
    const std::map<platform::pid_type, platform::pid_type> parents = {{30, 1}, {31, 30}, {41, 40}};
    const auto parent_of = [&parents](platform::pid_type pid) -> std::optional<platform::pid_type> {
        const auto found = parents.find(pid);
        if (found == parents.end()) return std::nullopt;  // 40: gone meanwhile, or the system cannot tell
        return found->second;
    };
    EXPECT_EQ(agent_pids(processes, "/nosuch/state", "linux", 0, parent_of), (std::vector<platform::pid_type>{30, 40}));
}

TEST(AgentSearch, WindowsFoldersCompareWithoutCase) {
    // Resolution leaves a missing folder as written, so only the case differs here.
    const std::vector<ProcessCommandLine> processes = {{1, {"a", "run", "--state-dir", "/NoSuch/U1/State"}}};
    EXPECT_EQ(agent_pids(processes, "/nosuch/u1/state", "win32", 0, no_parent).size(), 1u);
    EXPECT_TRUE(agent_pids(processes, "/nosuch/u1/state", "linux", 0, no_parent).empty());
}

TEST(AgentSearch, AStateDirectoryNamedRunDoesNotFindTheSearcher) {
    testing::TempDir dir;
    const std::vector<ProcessCommandLine> processes = {
        {static_cast<platform::pid_type>(::getpid()), {"quorlen-agent", "stop", "--state-dir", "run"}}};
    EXPECT_TRUE(agent_pids(processes, fs::current_path() / "run", "linux", ::getpid(), no_parent).empty());
}

}  // namespace
}  // namespace quorlen::installed
