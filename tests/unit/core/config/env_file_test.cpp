// The KEY=VALUE environment-file reader.
#include "base/errors.hpp"
#include "core/config.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quorlen {
namespace {

EnvMap parse(const std::string& text) {
    quorlen::testing::TempDir dir;
    quorlen::testing::write_file(dir / "agent.env", text);
    return read_env_file(dir / "agent.env");
}

TEST(EnvFile, CommonSyntax) {
    const EnvMap got = parse(
        "\xEF\xBB\xBF# comment\n"
        "\n"
        "   \t\n"
        "A=plain value  # trailing comment\n"
        "export B = spaced\n"
        "C='it\\'s a \\\\ backslash, \\n kept'\n"
        "D=\"line\\nnext \\\"q\\\" \\\\ tab\\t\"\n"
        "E=\n"
        "F\n"
        "G='multi\n"
        "line'\n"
        "J='x' trailing\n"
        "K=a#b\n"
        "L=  '  padded  '  # note\n"
        "M=1\r\n"
        "N='2'\r\n"
        "A=last wins\n"
        "O=\"unterminated\n"
        "P=after\n");
    const EnvMap expected = {
        {"A", "last wins"},
        {"B", "spaced"},
        {"C", "it's a \\ backslash, \\n kept"},
        {"D", "line\nnext \"q\" \\ tab\t"},
        {"E", ""},
        {"G", "multi\nline"},
        {"K", "a#b"},
        {"L", "  padded  "},
        {"M", "1"},
        {"N", "2"},
        {"P", "after"},
    };
    EXPECT_EQ(got, expected);
}

TEST(EnvFile, SingleQuotedValuesAsTheAgentWritesThem) {
    // A value ending in a backslash is written '...\\' and must not swallow the closing quote.
    EXPECT_EQ(parse("W='C:\\\\Users\\\\me\\\\'\nX=1\n"), (EnvMap{{"W", "C:\\Users\\me\\"}, {"X", "1"}}));
    EXPECT_EQ(parse("Q='\\''\n"), (EnvMap{{"Q", "'"}}));
}

TEST(EnvFile, UnreadableFileIsAnOsError) {
    quorlen::testing::TempDir dir;
    EXPECT_THROW(read_env_file(dir / "missing.env"), OsError);
}

// Random lines built from the characters that steer the parser: it must end and never read past
// the text (run under the sanitizer build to catch the latter).
TEST(EnvFile, ArbitraryTextNeverHangsOrCrashes) {
    const std::string alphabet = "AB=#'\"\\ \t\r\nexport";
    std::mt19937 random(20240601);
    quorlen::testing::TempDir dir;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        quorlen::testing::write_file(dir / "fuzz.env", text);
        EXPECT_NO_THROW(read_env_file(dir / "fuzz.env")) << text;
    }
}

}  // namespace
}  // namespace quorlen
