#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace quorlen::text {
namespace {

TEST(Casefold, FoldsTheCoveredScriptsIncludingFullFoldings) {
    const std::pair<std::string, std::string> cases[] = {
        {"ABC xyz 09", "abc xyz 09"},
        {"\u00c0\u00c9\u00d6\u00d8\u00de\u00d7", "\u00e0\u00e9\u00f6\u00f8\u00fe\u00d7"},  // x sign stays
        {"Stra\u00dfe", "strasse"},
        {"\u1e9e", "ss"},
        {"\u00b5", "\u03bc"},
        {"\u0130", "i\u0307"},
        {"\u0131", "\u0131"},
        {"\u0100\u012e\u0132\u0139\u0147\u014a\u0176\u0178\u0179\u017d\u017f",
         "\u0101\u012f\u0133\u013a\u0148\u014b\u0177\u00ff\u017a\u017e"
         "s"},
        {"\u0149", "\u02bcn"},
        {"\u0391\u03a3\u03a9\u0386\u0388\u038c\u038f", "\u03b1\u03c3\u03c9\u03ac\u03ad\u03cc\u03ce"},
        {"\u03c2", "\u03c3"},  // final sigma
        {"\u0390", "\u03b9\u0308\u0301"},
        {"\u03d0\u03d1\u03d5\u03f5\u03e2", "\u03b2\u03b8\u03c6\u03b5\u03e3"},
        {"\u0401\u0410\u042f\u0460\u048a\u04c0\u04c1\u04d0\u0524",
         "\u0451\u0430\u044f\u0461\u048b\u04cf\u04c2\u04d1\u0525"},
        {"\u0531\u0556\u0587", "\u0561\u0586\u0565\u0582"},
        {"\u1e00\u1e9b\u1ea0\u1ef8", "\u1e01\u1e61\u1ea1\u1ef9"},
        {"\ufb01\ufb03\ufb06", "fiffist"},
        {"\u212a\u212b\u2126", "k\u00e5\u03c9"},
        {"\uff21\uff3a", "\uff41\uff5a"},
        {"\u4e2d\u6587", "\u4e2d\u6587"},  // no case: unchanged
        {"a\xffZ", "a\xffz"},              // invalid bytes pass through
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(casefold(in), out) << in;
}

TEST(SplitLines, BreaksAtEveryLineSeparator) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("a\n"), Lines{"a"});
    EXPECT_EQ(split_lines("a\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(split_lines("a\r\nb\rc\x0b"
                          "d\x0c"
                          "e\x1c"
                          "f"),
              (Lines{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(split_lines("a\u0085b\u2028c\u2029d"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(split_lines("a\r\n"), Lines{"a"});
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\u00a0\u3000 x y \u2003\n"), "x y");
    EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not white space
    EXPECT_EQ(trim("   "), "");
    EXPECT_TRUE(is_blank(" \t "));
}

TEST(RequireUtf8, NamesTheFirstInvalidByteAndItsOffset) {
    EXPECT_NO_THROW(require_utf8("plain \u00e9 \u6e2c \U0001f600"));
    try {
        require_utf8("ok \u00e9\xe2\x82!");
        ADD_FAILURE() << "accepted a truncated sequence";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "invalid UTF-8: byte 0xe2 at offset 5");
    }
}

}  // namespace
}  // namespace quorlen::text
