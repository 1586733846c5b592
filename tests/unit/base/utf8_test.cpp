// The one UTF-8 policy: strict decoding, one U+FFFD per maximal ill-formed subpart, and the
// streaming form that waits for the rest of a split character.
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlen::utf8 {
namespace {

const std::string R = "\xEF\xBF\xBD";

struct Case {
    const char* name;
    std::string bytes;
    std::string repaired;
    std::size_t valid_prefix;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"ASCII", "plain text", "plain text", 10},
        {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3), 3},
        {"one to four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 11},
        {"range ends", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 19},
        {"U+FFFD itself", "x" + R, "x" + R, 4},
        {"lone continuation", "a\x80z", "a" + R + "z", 1},
        {"two continuations", "\x80\xBF", R + R, 0},
        {"byte that never occurs", "a\xFFz", "a" + R + "z", 1},
        {"lead past U+10FFFF", "\xF5\x80", R + R, 0},
        {"truncated three-byte", "\xE2\x82", R, 0},
        {"truncated three-byte, then ASCII", "\xE2\x82z", R + "z", 0},
        {"truncated four-byte", "ok\xF0\x9F\x98", "ok" + R, 2},
        {"truncated, then a whole character", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", 0},
        {"interrupted by ASCII", "\xE2(\xA1", R + "(" + R, 0},
        {"overlong two-byte", "\xC0\xAF", R + R, 0},
        {"overlong two-byte, C1", "\xC1\xBF", R + R, 0},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R, 0},
        {"overlong four-byte", "\xF0\x80\x80", R + R + R, 0},
        {"surrogate", "\xED\xA0\x80", R + R + R, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 0},
        {"valid then invalid", "\xC3\xA9\xC3", "\xC3\xA9" + R, 2},
    };
    return table;
}

TEST(Utf8, RepairsEachMaximalSubpartWithOneReplacement) {
    for (const auto& c : cases()) {
        EXPECT_EQ(repaired(c.bytes), c.repaired) << c.name;
        EXPECT_EQ(valid_prefix(c.bytes), c.valid_prefix) << c.name;
        EXPECT_EQ(is_valid(c.bytes), c.valid_prefix == c.bytes.size()) << c.name;
        std::string out = "kept:";
        append_repaired(out, c.bytes);
        EXPECT_EQ(out, "kept:" + c.repaired) << c.name;
    }
}

TEST(Utf8, ValidPrefixPastTheVectorBlocks) {
    // Invalid bytes after long ASCII and multi-byte runs are found at their exact offset.
    for (std::size_t ascii : {0u, 15u, 16u, 17u, 63u, 64u, 100u}) {
        const std::string text = std::string(ascii, 'a') + "\xC3\xA9\xE6\xB8\xAC" + std::string(20, 'b');
        EXPECT_TRUE(is_valid(text)) << ascii;
        EXPECT_EQ(valid_prefix(text + "\xC0" + text), text.size()) << ascii;
    }
}

TEST(Utf8, DecodesCodePointsAndEncodesThemBack) {
    const std::pair<std::string, char32_t> cases[] = {
        {"A", 0x41},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& [bytes, cp] : cases) {
        const Sequence s = decode(bytes + "tail");
        EXPECT_TRUE(s.valid) << bytes;
        EXPECT_EQ(s.code_point, cp) << bytes;
        EXPECT_EQ(s.length, bytes.size()) << bytes;
        std::string encoded;
        append_code_point(encoded, cp);
        EXPECT_EQ(encoded, bytes);
    }
    const Sequence bad = decode("\xF0\x9F\x98z");
    EXPECT_FALSE(bad.valid);
    EXPECT_EQ(bad.length, 3u);
    EXPECT_EQ(bad.code_point, replacement_character);
}

// Feeds `pieces` through the streaming form as a pipe reader would, keeping what it leaves.
std::string streamed(const std::vector<std::string>& pieces) {
    std::string out;
    std::string held;
    for (const auto& piece : pieces) {
        held += piece;
        held.erase(0, append_repaired_partial(out, held));
        EXPECT_LE(held.size(), 3u);
    }
    append_repaired(out, held);  // the end of the stream
    return out;
}

TEST(Utf8, StreamingWaitsForTheRestOfASplitCharacter) {
    std::string out;
    EXPECT_EQ(append_repaired_partial(out, "ab\xE2\x82"), 2u);
    EXPECT_EQ(out, "ab");  // not replaced yet: the next piece may complete it
    EXPECT_EQ(append_repaired_partial(out, "\xE2\x82\xAC!"), 4u);
    EXPECT_EQ(out, "ab\xE2\x82\xAC!");
    out.clear();
    // A start that no later byte can complete is replaced at once.
    EXPECT_EQ(append_repaired_partial(out, "\xED\xA0"), 2u);
    EXPECT_EQ(out, R + R);

    // Every split of every case, and byte by byte, gives what repairing the whole does.
    for (const auto& c : cases()) {
        for (std::size_t at = 0; at <= c.bytes.size(); ++at) {
            EXPECT_EQ(streamed({c.bytes.substr(0, at), c.bytes.substr(at)}), c.repaired) << c.name << " at " << at;
        }
        std::vector<std::string> bytes;
        for (char b : c.bytes) bytes.emplace_back(1, b);
        EXPECT_EQ(streamed(bytes), c.repaired) << c.name;
    }
}

TEST(Utf8, HeadCountsCharactersAndReplacements) {
    EXPECT_EQ(repaired_head("caf\xC3\xA9\xFF!", 4), "caf\xC3\xA9");
    EXPECT_EQ(repaired_head("caf\xC3\xA9\xFF!", 5), "caf\xC3\xA9" + R);
    EXPECT_EQ(repaired_head("\xE2\x82xy", 2), R + "x");
    EXPECT_EQ(repaired_head("short", 256), "short");
    EXPECT_EQ(count_characters("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
}

TEST(Utf8, Utf16UnitsPairBeyondTheBasicPlane) {
    EXPECT_EQ(to_utf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\xD83D\xDE00");
    EXPECT_EQ(to_utf16(std::string("x\0y", 3)), std::u16string(u"x\0y", 3));
    // Each maximal ill-formed subpart is one U+FFFD, as everywhere else.
    EXPECT_EQ(to_utf16("\xE2\x82!\xED\xA0\x80"), u"\uFFFD!\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace quorlen::utf8
