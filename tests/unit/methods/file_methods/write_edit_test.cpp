#include "file_methods_fixture.hpp"

#include "methods/edit_file/edit_file.hpp"
#include "methods/write_file/write_file.hpp"

namespace quorlen::testing {
namespace {

class WriteFileTest : public FileMethodsTest {};
class EditFileTest : public FileMethodsTest {};

std::string ok_text(const std::string& path) { return "{\n  \"ok\": true,\n  \"path\": \"" + path + "\"\n}"; }

TEST_F(WriteFileTest, CreatesParentsByDefaultAndReportsThePathAsGiven) {
    const std::string target = at("a/b/c.txt");
    EXPECT_EQ(text_of("write_file", {{"path", target}, {"content", "x\r\ny"}}), ok_text(target));
    EXPECT_EQ(testing::read_file(dir / "a/b/c.txt"), "x\r\ny");  // line ends unchanged

    ScopedHome home(dir.path());
    EXPECT_EQ(text_of("write_file", {{"path", "~/home.txt"}, {"content", ""}}), ok_text("~/home.txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "home.txt"));
    EXPECT_EQ(std::filesystem::file_size(dir / "home.txt"), 0u);
}

TEST_F(WriteFileTest, WithoutCreateParentsAMissingFolderIsAnOperatingSystemError) {
    const std::string target = at("missing/f.txt");
    EXPECT_EQ(call("write_file", {{"path", target}, {"content", "x"}, {"createParents", false}}).failure,
              "OsError: [Errno 2] No such file or directory: '" + target + "'");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(WriteFileTest, ReplacesTheWholeContent) {
    testing::write_file(dir / "f.txt", "a much longer old content");
    text_of("write_file", {{"path", at("f.txt")}, {"content", "new"}});
    EXPECT_EQ(testing::read_file(dir / "f.txt"), "new");
}

TEST_F(WriteFileTest, WritesThroughALinkToItsTarget) {
    std::filesystem::create_symlink(dir / "target.txt", dir / "link.txt");  // dangling until written
    text_of("write_file", {{"path", at("link.txt")}, {"content", "via link"}});
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(testing::read_file(dir / "target.txt"), "via link");
}

TEST_F(WriteFileTest, AParentThatIsAFileFails) {
    testing::write_file(dir / "plain", "");
    const Outcome out = call("write_file", {{"path", at("plain/f.txt")}, {"content", "x"}});
    EXPECT_EQ(out.failure.rfind("OsError: [Errno 20] Not a directory", 0), 0u) << out.failure;
}

TEST_F(WriteFileTest, ContentThatIsNotUtf8IsAPlainFailure) {
    methods::write_file::WriteFileAdapter adapter;
    EXPECT_THROW(adapter.write_file(at("bad.txt"), "\xed\xa0\x80"), text::DecodeError);  // lone surrogate
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.txt"));
}

TEST_F(EditFileTest, CountsRefusesAmbiguityAndReplacesAll) {
    testing::write_file(dir / "f.txt", "a-a-a");
    EXPECT_EQ(call("edit_file", {{"path", at("f.txt")}, {"oldText", "a"}, {"newText", "b"}}).failure,
              "MethodError AMBIGUOUS_EDIT: old_text matched 3 times; set replace_all=true or use a more "
              "specific match");
    EXPECT_EQ(testing::read_file(dir / "f.txt"), "a-a-a");
    EXPECT_EQ(text_of("edit_file", {{"path", at("f.txt")}, {"oldText", "a"}, {"newText", "b"}, {"replaceAll", true}}),
              "{\n  \"replacements\": 3\n}");
    EXPECT_EQ(testing::read_file(dir / "f.txt"), "b-b-b");
}

TEST_F(EditFileTest, SingleMatchIsReplacedAndReportedAsOne) {
    testing::write_file(dir / "f.txt", "hello \u00e9t\u00e9 world");
    EXPECT_EQ(text_of("edit_file", {{"path", at("f.txt")}, {"oldText", "\u00e9t\u00e9"}, {"newText", ""}}),
              "{\n  \"replacements\": 1\n}");
    EXPECT_EQ(testing::read_file(dir / "f.txt"), "hello  world");
}

TEST_F(EditFileTest, FailuresBeforeTheWriteLeaveTheFileByteForByte) {
    const std::string original = "\xef\xbb\xbfline one\r\nline two\r\n";
    testing::write_file(dir / "f.txt", original);
    const auto before = std::filesystem::last_write_time(dir / "f.txt");
    EXPECT_EQ(call("edit_file", {{"path", at("f.txt")}, {"oldText", "one\nline"}, {"newText", "x"}}).failure,
              "MethodError TEXT_NOT_FOUND: old_text was not found");  // no line-end normalisation
    EXPECT_EQ(call("edit_file", {{"path", at("f.txt")}, {"oldText", "LINE"}, {"newText", "x"}}).failure,
              "MethodError TEXT_NOT_FOUND: old_text was not found");  // exact case
    EXPECT_EQ(call("edit_file", {{"path", at("f.txt")}, {"oldText", "line"}, {"newText", "x"}})
                  .failure.rfind("MethodError AMBIGUOUS_EDIT: old_text matched 2 times", 0),
              0u);
    EXPECT_EQ(testing::read_file(dir / "f.txt"), original);
    EXPECT_EQ(std::filesystem::last_write_time(dir / "f.txt"), before);

    const std::string latin = "caf\xe9 caf\xe9";
    testing::write_file(dir / "latin.txt", latin);
    EXPECT_EQ(call("edit_file", {{"path", at("latin.txt")}, {"oldText", "caf"}, {"newText", "x"}, {"replaceAll", true}})
                  .failure.rfind("DecodeError: ", 0),
              0u);
    EXPECT_EQ(testing::read_file(dir / "latin.txt"), latin);

    EXPECT_EQ(call("edit_file", {{"path", at("absent.txt")}, {"oldText", "a"}, {"newText", "b"}}).failure,
              "OsError: [Errno 2] No such file or directory: '" + at("absent.txt") + "'");
}

TEST(ReplaceText, ScansFromTheStartWithoutOverlapOrRescanning) {
    using methods::edit_file::replace_text;
    struct Case {
        std::string text, old_text, new_text;
        std::string expected;
        std::size_t replacements;
    };
    const Case cases[] = {
        {"aaaa", "aa", "b", "bb", 2},
        {"aaa", "aa", "b", "ba", 1},     // non-overlapping: one match
        {"aXa", "a", "aa", "aaXaa", 2},  // replaced text is not searched again
        {"x\u6e2cy\u6e2c", "\u6e2c", "-", "x-y-", 2},
    };
    for (const auto& c : cases) {
        const auto out = replace_text(c.text, c.old_text, c.new_text, true);
        EXPECT_EQ(out.text, c.expected) << c.text;
        EXPECT_EQ(out.replacements, c.replacements) << c.text;
    }
    try {
        replace_text("abc", "", "x", true);
        ADD_FAILURE() << "empty old text accepted";
    } catch (const MethodError& e) {
        EXPECT_EQ(e.code(), "INVALID_EDIT");
        EXPECT_STREQ(e.what(), "old_text must not be empty");
    }
    methods::edit_file::EditFileAdapter adapter;
    EXPECT_THROW(adapter.edit_file("/nonexistent-path-for-test", "", "x"), MethodError);
}

}  // namespace
}  // namespace quorlen::testing
