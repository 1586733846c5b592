// The process list of this computer as the local control reads it: this test process itself, its
// parent, and an id that names no process.
#include "platform/process_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace quorlen::platform {
namespace {

TEST(ProcessList, SeesThisProcessWithItsCommandLineAndParent) {
    const auto processes = list_process_command_lines();
    const auto self = std::find_if(processes.begin(), processes.end(),
                                   [](const ProcessCommandLine& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, processes.end());
    ASSERT_FALSE(self->args.empty());
    EXPECT_NE(self->args.front().find("test_unit_platform"), std::string::npos);
    EXPECT_EQ(parent_process(::getpid()), static_cast<pid_type>(::getppid()));
    EXPECT_FALSE(parent_process(0x7ffffff0).has_value());
    EXPECT_TRUE(process_incarnation(::getpid()).has_value());
}

}  // namespace
}  // namespace quorlen::platform
