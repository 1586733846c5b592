// Output decoding and signal names of the process layer.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace quorlen::platform {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82" "c", R + "c"},                  // truncated 3-byte sequence: one U+FFFD
        {"\xF0\x9F\x98", R},                        // truncated at the end
        {"\xC0\xAF", R + R},                        // overlong lead is invalid on its own
        {"\xED\xA0\x80", R + R + R},                // surrogate: lead refuses A0
        {"\xF4\x90\x80\x80", R + R + R + R},        // above U+10FFFF
        {"\x80\x80", R + R},                        // stray continuation bytes
        {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out);
}

TEST(SignalName, NamesKnownSignalsAndNumbersTheRest) {
    EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
    EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
    EXPECT_EQ(signal_name(SIGRTMIN + 3), std::to_string(SIGRTMIN + 3));
    EXPECT_EQ(signal_name(200), "200");
}

}  // namespace
}  // namespace quorlen::platform
