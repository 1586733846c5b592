// Key names to virtual-key codes: aliases, vk: literals, function keys and the layout lookup.
#include "fake_desktop.hpp"

#include "base/errors.hpp"
#include "methods/computer_use/keys.hpp"

#include <gtest/gtest.h>

namespace quorlen::testing {
namespace {

using methods::computer_use::key_sequence;
using methods::computer_use::KeyScan;
using methods::computer_use::parse_integer_literal;
using methods::computer_use::resolve_key;
using methods::computer_use::ResolvedKey;

std::int16_t us(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<std::int16_t>(0x41 + (c - u'a'));
    if (c >= u'A' && c <= u'Z') return static_cast<std::int16_t>(0x100 | (0x41 + (c - u'A')));
    if (c == u' ') return 0x20;
    if (c == u'\u20AC') return 0x645;  // AltGr+E
    return -1;
}

std::string outcome(const std::string& key, const KeyScan& scan = us) {
    try {
        const ResolvedKey r = resolve_key(key, scan);
        std::string s = std::to_string(r.code);
        for (auto m : r.modifiers) s += " +" + std::to_string(m);
        return s;
    } catch (const MethodError& e) {
        return e.code() + ": " + e.what();
    }
}

TEST(ComputerUseKeys, NamesResolveInTheirOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" Enter ", "13"},
        {"ESC", "27"},
        {"win", "91"},
        {"mediaplaypause", "179"},
        {"vk:0x41", "65"},
        {"VK:65", "65"},
        {"vk:0o101", "65"},
        {"vk:0b1000001", "65"},
        {"vk:6_5", "65"},
        {"vk:0x4_1", "65"},
        {"vk:+65", "65"},
        {"vk:0", "0"},
        {"vk:00", "0"},
        {"vk:255", "255"},
        {"f1", "112"},
        {"F13", "124"},
        {"F24", "135"},
        {"f01", "112"},
        {"a", "65"},
        {"A", "65 +16"},
        {" ", "32"},  // one space character: the space bar through the layout
        {"\xE2\x82\xAC", "69 +17 +18"},
        {"vk:256", "INVALID_COMMAND: Virtual-key code must be between 0 and 255: vk:256"},
        {"vk:-1", "INVALID_COMMAND: Virtual-key code must be between 0 and 255: vk:-1"},
        {"vk:99999999999999999999999",
         "INVALID_COMMAND: Virtual-key code must be between 0 and 255: vk:99999999999999999999999"},
        {"vk:", "INVALID_COMMAND: Invalid virtual-key code: vk:"},
        {"vk:065", "INVALID_COMMAND: Invalid virtual-key code: vk:065"},
        {"vk:6__5", "INVALID_COMMAND: Invalid virtual-key code: vk:6__5"},
        {"vk:_65", "INVALID_COMMAND: Invalid virtual-key code: vk:_65"},
        {"vk:65_", "INVALID_COMMAND: Invalid virtual-key code: vk:65_"},
        {"vk:0x", "INVALID_COMMAND: Invalid virtual-key code: vk:0x"},
        {"vk:0b2", "INVALID_COMMAND: Invalid virtual-key code: vk:0b2"},
        {"vk:1.5", "INVALID_COMMAND: Invalid virtual-key code: vk:1.5"},
        {"f25", "INVALID_COMMAND: Unknown key: f25. Use vk:<code> for any Windows virtual key."},
        {"f0", "INVALID_COMMAND: Unknown key: f0. Use vk:<code> for any Windows virtual key."},
        {"\xC3\xA9", "INVALID_COMMAND: Unknown key: \xC3\xA9. Use vk:<code> for any Windows virtual key."},
        {"\xF0\x9F\x98\x80",
         "INVALID_COMMAND: Unknown key: \xF0\x9F\x98\x80. Use vk:<code> for any Windows virtual key."},
        {"ab", "INVALID_COMMAND: Unknown key: ab. Use vk:<code> for any Windows virtual key."},
        {"", "INVALID_COMMAND: Unknown key: . Use vk:<code> for any Windows virtual key."},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(outcome(key), expected) << "key [" << key << "]";
    // Without the layout function, or when it fails, a character has no mapping.
    EXPECT_EQ(outcome("a", nullptr), "INVALID_COMMAND: Unknown key: a. Use vk:<code> for any Windows virtual key.");
    EXPECT_EQ(outcome("a", [](char16_t) -> std::int16_t { throw std::runtime_error("x"); }).substr(0, 15),
              "INVALID_COMMAND");
    EXPECT_EQ(parse_integer_literal("-0x10"), -16);
}

TEST(ComputerUseKeys, SequenceKeepsTheFirstPlaceOfEachCode) {
    EXPECT_EQ(key_sequence({"ctrl", "shift", "A"}, us), (std::vector<std::uint16_t>{17, 16, 65}));
    EXPECT_EQ(key_sequence({"A", "shift", "a", "lshift"}, us), (std::vector<std::uint16_t>{16, 65, 160}));
    EXPECT_THROW(key_sequence({"ctrl", "nosuchkey"}, us), MethodError);
}

}  // namespace
}  // namespace quorlen::testing
