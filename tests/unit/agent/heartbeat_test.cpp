#include "agent/heartbeat.hpp"
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace quorlen::agent {
namespace {

TEST(HeartbeatPayload, KeysInOrderWithSpacedSeparatorsAndAsciiEscapes) {
    HostFacts host{"h\xc3\xa9te \"one\"", "Linux", "3.12.1"};
    auto payload = heartbeat_payload("0123456789abcdef0123456789abcdef", host);
    EXPECT_EQ(heartbeat_payload_text(payload),
              R"({"type": "heartbeat", "boot_id": "0123456789abcdef0123456789abcdef", )"
              R"("hostname": "h\u00e9te \"one\"", "platform": "Linux", "python": "3.12.1"})");
}

TEST(HeartbeatPayload, NamesAreCutTo256Characters) {
    std::string long_name;
    for (int i = 0; i < 300; ++i) long_name += "\xc3\xa9";  // two bytes, one character
    auto payload = heartbeat_payload("b", HostFacts{long_name, std::string(300, 'L'), "1.2.3"});
    EXPECT_EQ(payload.at("hostname").as_string().size(), 512u);
    EXPECT_EQ(payload.at("platform").as_string().size(), 256u);
    auto exact = heartbeat_payload("b", HostFacts{std::string(256, 'h'), "", "1.2.3"});
    EXPECT_EQ(exact.at("hostname").as_string().size(), 256u);
}

TEST(HeartbeatPayload, LocalFactsNameThisComputer) {
    auto facts = local_host_facts();
    EXPECT_FALSE(facts.hostname.empty());
    EXPECT_EQ(facts.platform, "Linux");
    int dots = 0;
    for (char c : facts.runtime_version) dots += c == '.';
    EXPECT_EQ(dots, 2) << facts.runtime_version;
}

}  // namespace
}  // namespace quorlen::agent
