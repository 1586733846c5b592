#include "installed/local_control.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quorlen::installed {
namespace {
namespace fs = std::filesystem;
using platform::ProcessCommandLine;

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
    const auto found = agent_pids(processes, state, "linux", 20);
    fs::current_path(cwd);
    EXPECT_EQ(found, (std::vector<platform::pid_type>{10, 11, 12, 13}));
}

TEST(AgentSearch, AChildOfAnAgentIsNoSecondAgent) {
    // A child between its start and its own program shows the agent's command line.
    const std::vector<std::string> agent = {"quorlen-agent", "run", "--state-dir", "/nosuch/state"};
    const std::vector<ProcessCommandLine> processes = {
        {30, agent, 1}, {31, agent, 30}, {40, agent, 7}, {41, {"lspci"}, 40}};
    EXPECT_EQ(agent_pids(processes, "/nosuch/state", "linux", 0), (std::vector<platform::pid_type>{30, 40}));
}

TEST(AgentSearch, WindowsFoldersCompareWithoutCase) {
    // Resolution leaves a missing folder as written, so only the case differs here.
    const std::vector<ProcessCommandLine> processes = {{1, {"a", "run", "--state-dir", "/NoSuch/U1/State"}}};
    EXPECT_EQ(agent_pids(processes, "/nosuch/u1/state", "win32", 0).size(), 1u);
    EXPECT_TRUE(agent_pids(processes, "/nosuch/u1/state", "linux", 0).empty());
}

TEST(AgentSearch, AStateDirectoryNamedRunDoesNotFindTheSearcher) {
    testing::TempDir dir;
    const std::vector<ProcessCommandLine> processes = {
        {static_cast<platform::pid_type>(::getpid()), {"quorlen-agent", "stop", "--state-dir", "run"}}};
    EXPECT_TRUE(agent_pids(processes, fs::current_path() / "run", "linux", ::getpid()).empty());
}

}  // namespace
}  // namespace quorlen::installed
