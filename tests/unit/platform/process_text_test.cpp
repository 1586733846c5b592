// Signal names of the process layer.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace quorlen::platform {
namespace {

TEST(SignalName, NamesKnownSignalsAndNumbersTheRest) {
    EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
    EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
    EXPECT_EQ(signal_name(SIGRTMIN + 3), std::to_string(SIGRTMIN + 3));
    EXPECT_EQ(signal_name(200), "200");
}

}  // namespace
}  // namespace quorlen::platform
