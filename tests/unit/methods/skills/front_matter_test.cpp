#include "methods/skills/skill_catalog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorlen {
namespace {

struct FrontMatterCase {
    const char* label;
    std::string text;
    std::optional<std::string> name;
    std::optional<std::string> description;
};

TEST(SkillFrontMatter, ParsesQuotedPlainAndBlockValues) {
    const FrontMatterCase cases[] = {
        {"double quotes", "---\nname: \"Deploy \\\"prod\\\"\"\n---\n", "Deploy \"prod\"", std::nullopt},
        {"double quotes, backslash", "---\nname: \"a\\\\b\"\n---\n", "a\\b", std::nullopt},
        {"single quotes", "---\nname: 'it''s'\n---\n", "it's", std::nullopt},
        {"mixed quotes stay", "---\nname: \"half'\n---\n", "\"half'", std::nullopt},
        {"quotes trimmed inside", "---\nname: \"  padded  \"\n---\n", "padded", std::nullopt},
        {"folded block", "---\nDescription: >\n  First line\n\n  second line\nname: x\n---\n", "x",
         "First line second line"},
        {"literal block", "---\ndescription: |\n  First line\n\tsecond line\n---\n", std::nullopt,
         "First line\nsecond line"},
        {"block stops at marker", "---\ndescription: >\n  only\n---\n  body\n", std::nullopt, "only"},
        {"later key wins", "---\nname: one\nname: two\n---\n", "two", std::nullopt},
        {"key case folded, other lines ignored", "---\nNAME:   spaced  \n# comment\n- item\n---\n", "spaced",
         std::nullopt},
        {"markers may carry blanks, CRLF", "  ---  \r\nname: crlf\r\n--- \r\nbody", "crlf", std::nullopt},
        {"no closing marker", "---\nname: x\nbody\n", std::nullopt, std::nullopt},
        {"not first line", "\n---\nname: x\n---\n", std::nullopt, std::nullopt},
        {"empty value", "---\nname:\n---\n", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const SkillText parsed = parse_skill_text(c.text);
        EXPECT_EQ(parsed.name, c.name) << c.label;
        EXPECT_EQ(parsed.description, c.description) << c.label;
    }
}

TEST(SkillFrontMatter, BodyFollowsTheClosingMarkerOrIsTheWholeText) {
    EXPECT_EQ(parse_skill_text("---\nname: x\n---\nline 1\r\nline 2\n").body, "line 1\nline 2");
    EXPECT_EQ(parse_skill_text("---\nname: x\nno end\n").body, "---\nname: x\nno end\n");
    EXPECT_EQ(parse_skill_text("").body, "");
}

TEST(SkillFallbackDescription, TakesTheFirstPlainParagraph) {
    const std::pair<std::string, std::string> cases[] = {
        {"# Title\n\n```sh\nrun me\n```\nDoes things.\n  Really.\n\nLater paragraph.", "Does things. Really."},
        {"First\n# heading inside\nsecond\n", "First second"},
        {"Para\n```\ncode\n```\n", "Para"},
        {"```\nunclosed fence\n", ""},
        {"# Only a heading\n", ""},
        {"", ""},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(fallback_description(body), expected) << body;
}

}  // namespace
}  // namespace quorlen
