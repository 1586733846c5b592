// The observed-tree kill (the Windows termination) and the tree observer over a fake process
// table, plus the live /proc table on a small real tree.
#include "platform/process_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quorlen::platform {
namespace {

struct FakeProcess {
    pid_type parent;
    double created;
};

class FakeTable : public ProcessTable {
public:
    std::map<pid_type, FakeProcess> live;
    std::set<pid_type> unqueryable;  // present but refusing every query and kill
    std::vector<pid_type> kills;
    std::vector<std::vector<pid_type>> waits;
    int listings = 0;

    std::optional<double> creation_time(pid_type pid) override {
        auto it = live.find(pid);
        if (it == live.end() || unqueryable.count(pid)) return std::nullopt;
        return it->second.created;
    }
    std::optional<std::vector<pid_type>> children(pid_type pid) override {
        ++listings;
        if (!live.count(pid) || unqueryable.count(pid)) return std::nullopt;
        std::vector<pid_type> kids;
        for (const auto& [id, p] : live) {
            if (p.parent == pid) kids.push_back(id);
        }
        return kids;
    }
    bool kill(pid_type pid) override {
        if (!live.count(pid) || unqueryable.count(pid)) return false;
        kills.push_back(pid);
        live.erase(pid);
        return true;
    }
    void wait_gone(const std::vector<pid_type>& pids, std::chrono::milliseconds limit) override {
        EXPECT_EQ(limit, std::chrono::milliseconds(750));
        waits.push_back(pids);
    }
};

TEST(ObservedTreeKill, KillsTreeAndObservedStragglersButNotReusedIds) {
    FakeTable t;
    t.live = {{100, {1, 10.0}},     // the shell
              {101, {100, 11.0}},   // its child
              {102, {101, 12.0}},   // grandchild
              {200, {1, 13.0}},     // left the tree when its parent ended; seen by the observer
              {300, {1, 50.0}},     // id reused: the observed 300 was created at 14.0
              {400, {1, 15.0004}},  // within 0.001 s of the recorded time
              {500, {1, 16.0}}};    // never observed, not in the tree
    const ObservedProcesses observed = {{100, 10.0}, {101, 11.0}, {200, 13.0},   {300, 14.0},
                                        {400, 15.0}, {600, 17.0}, {700, 18.0015}};
    t.live[700] = {1, 18.0};  // differs by 0.0015 s: another process

    auto killed = kill_observed_tree(t, 100, observed);
    EXPECT_EQ(killed, (std::vector<pid_type>{101, 102, 200, 400, 100}));  // root last
    EXPECT_TRUE(t.live.count(300) && t.live.count(500) && t.live.count(700));
    ASSERT_EQ(t.waits.size(), 1u);
    EXPECT_EQ(t.waits[0], (std::vector<pid_type>{101, 102, 200, 400, 100}));
}

TEST(ObservedTreeKill, VanishedRootStillTakesItsObservedProcesses) {
    FakeTable t;
    t.live = {{201, {1, 20.0}}, {202, {201, 21.0}}};
    auto killed = kill_observed_tree(t, 100, {{100, 10.0}, {201, 20.0}});
    EXPECT_EQ(killed, (std::vector<pid_type>{201}));  // 202 was never observed and is not the root's
    EXPECT_TRUE(t.live.count(202));
}

TEST(ObservedTreeKill, SkipsRefusalsAndWaitsOnlyWhenSomethingWasCollected) {
    FakeTable t;
    t.live = {{100, {1, 10.0}}, {101, {100, 11.0}}, {102, {100, 12.0}}, {103, {1, 13.0}}};
    t.unqueryable = {101};
    auto killed = kill_observed_tree(t, 100, {{103, 13.0}});
    EXPECT_EQ(killed, (std::vector<pid_type>{102, 103, 100}));

    FakeTable empty;
    EXPECT_TRUE(kill_observed_tree(empty, 100, {{5, 1.0}}).empty());
    EXPECT_TRUE(empty.waits.empty());
}

TEST(TreeObserver, RecordsTheTreeAndKeepsTheFirstCreationTime) {
    FakeTable t;
    t.live = {{100, {1, 10.0}}, {101, {100, 11.0}}, {102, {101, 12.0}}, {103, {100, 13.0}}, {900, {1, 90.0}}};
    t.unqueryable = {103};
    ObservedProcesses observed;
    observe_tree(t, 100, observed);
    EXPECT_EQ(observed, (ObservedProcesses{{100, 10.0}, {101, 11.0}, {102, 12.0}}));

    // 102 ends and its id comes back under the tree: the first time seen is kept.
    t.live.erase(102);
    t.live[102] = {100, 77.0};
    observe_tree(t, 100, observed);
    EXPECT_EQ(observed.at(102), 12.0);

    // A vanished root ends the pass without recording anything new.
    t.live.erase(100);
    t.live[104] = {100, 14.0};
    observe_tree(t, 100, observed);
    EXPECT_FALSE(observed.count(104));
}

TEST(SystemProcessTable, SeesThisProcessAndItsChildren) {
    auto& table = system_process_table();
    const pid_type self = ::getpid();
    auto created = table.creation_time(self);
    ASSERT_TRUE(created);
    const double now = static_cast<double>(std::time(nullptr));
    EXPECT_LE(*created, now + 1.0);
    EXPECT_GT(*created, now - 24 * 3600.0 * 365);
    EXPECT_FALSE(table.creation_time(0x7ffffff0));
    EXPECT_FALSE(table.children(0x7ffffff0));
    ASSERT_TRUE(table.children(self));
}

}  // namespace
}  // namespace quorlen::platform
