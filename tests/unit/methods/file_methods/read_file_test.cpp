#include "file_methods_fixture.hpp"

#include "methods/read_file/encodings.hpp"

using namespace std::string_literals;

namespace quorlen::testing {
namespace {

struct EncodingCase {
    std::string bytes;
    std::string encoding;
    std::string expected;  // UTF-8
};

class ReadFileTest : public FileMethodsTest {};

TEST_F(ReadFileTest, DecodesEveryEncodingFamily) {
    const EncodingCase cases[] = {
        {"abc", "base64", "YWJj"},
        {"abc", "BASE64", "YWJj"},
        {"abc", "hex", "616263"},
        {"\xff", "base64", "/w=="},
        {"", "base64", ""},
        {"abcdefghijklmnopq", "base64", "YWJjZGVmZ2hpamtsbW5vcHE="},  // past the short-string buffer
        {"\xff", "base64url", "_w"},
        {"\xfb\xff", "base64url", "-_8"},
        {"\xff", "binary", "\u00ff"},
        {"\x00\x7f\x80"s, "Binary", "\x00\x7f\u0080"s},
        {"", "hex", ""},
        {"plain", "utf8", "plain"},
        {"\xef\xbb\xbfhi", "utf8", "\xef\xbb\xbfhi"},  // the byte-order mark stays
        {"\xef\xbb\xbfhi", "utf-8-sig", "hi"},
        {"caf\xc3\xa9", "UTF-8", "caf\u00e9"},
        {"caf\xc3\xa9", "utf_8", "caf\u00e9"},
        {"abc", "ascii", "abc"},
        {"caf\xe9", "latin-1", "caf\u00e9"},
        {"caf\xe9", "Latin1", "caf\u00e9"},
        {"caf\xe9", "iso-8859-1", "caf\u00e9"},
        {"\x80 \x9f", "cp1252", "\u20ac \u0178"},
        {"\x80", "windows-1252", "\u20ac"},
        {"\xff\xfe"
         "A\x00\xe9\x00"s,
         "utf-16", "A\u00e9"},  // little-endian mark consumed
        {"\xfe\xff\x00"
         "A\x00\xe9"s,
         "utf-16", "A\u00e9"},     // big-endian mark consumed
        {"A\x00"s, "UTF16", "A"},  // no mark: little-endian
        {"\xff\xfe"
         "A\x00"s,
         "utf-16-le", "\ufeffA"},  // explicit order keeps the mark
        {"\x00"
         "A"s,
         "utf-16-be", "A"},
        {"\x3d\xd8\x00\xde"s, "utf-16le", "\U0001f600"},  // surrogate pair
        {"\xff\xfe\x00\x00"
         "A\x00\x00\x00"s,
         "utf-32", "A"},
        {"\x00\x00\x00"
         "A"s,
         "utf-32-be", "A"},
        {"\x82\xa0", "shift_jis", "\u3042"},
        {"\xd0\xd2\xc9\xd7\xc5\xd4", "KOI8-R", "\u043f\u0440\u0438\u0432\u0435\u0442"},
    };
    for (const auto& c : cases) {
        testing::write_file(dir / "f.bin", c.bytes);
        EXPECT_EQ(text_of("read_file", {{"path", at("f.bin")}, {"encoding", c.encoding}}), c.expected)
            << "encoding " << c.encoding;
    }
}

TEST_F(ReadFileTest, InvalidBytesFailAsPlainFailure) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xff", "utf8"},
        {"ok \xed\xa0\x80", "utf-8"},  // encoded surrogate
        {"\xc0\x80", "utf8"},          // overlong
        {"\xe2\x82", "utf8"},          // truncated at the end
        {"\x80", "ascii"},
        {"\x81", "cp1252"},                  // undefined in the code page
        {"\x00\xd8"s, "utf-16-le"},          // lone high surrogate
        {"A", "utf-16"},                     // odd length
        {"\x00\x00\x11\x00"s, "utf-32-le"},  // beyond U+10FFFF
    };
    for (const auto& [bytes, encoding] : cases) {
        testing::write_file(dir / "f.bin", bytes);
        const Outcome out = call("read_file", {{"path", at("f.bin")}, {"encoding", encoding}});
        EXPECT_EQ(out.failure.rfind("DecodeError: ", 0), 0u) << encoding << ": " << out.failure;
    }
}

TEST_F(ReadFileTest, UnknownEncodingNamesTheEncodingAsWritten) {
    testing::write_file(dir / "f.txt", "x");
    for (const std::string name : {"nonsense", "Base-64", "utf-8//IGNORE", ""}) {
        EXPECT_EQ(call("read_file", {{"path", at("f.txt")}, {"encoding", name}}).failure,
                  "MethodError INVALID_ENCODING: Unknown file encoding: " + name);
    }
}

TEST_F(ReadFileTest, MissingFileAndFolderAreOperatingSystemErrors) {
    EXPECT_EQ(call("read_file", {{"path", at("absent.txt")}}).failure,
              "OsError: [Errno 2] No such file or directory: '" + at("absent.txt") + "'");
    EXPECT_EQ(call("read_file", {{"path", dir.path().string()}}).failure,
              "OsError: [Errno 21] Is a directory: '" + dir.path().string() + "'");
}

TEST_F(ReadFileTest, WrittenTextReadsBackUnchanged) {
    const std::string text = "packaged-agent Unicode \u6e2c\u8a66\n";
    text_of("write_file", {{"path", at("round.txt")}, {"content", text}});
    EXPECT_EQ(testing::read_file(dir / "round.txt"), text);  // UTF-8, no byte-order mark
    EXPECT_EQ(text_of("read_file", {{"path", at("round.txt")}}), text);
}

TEST_F(ReadFileTest, PathsFollowHomeCurrentFolderAndLinks) {
    testing::write_file(dir / "target.txt", "content");
    std::filesystem::create_directory(dir / "real");
    testing::write_file(dir / "real" / "inner.txt", "inner");
    std::filesystem::create_symlink(dir / "real", dir / "alias");
    {
        ScopedHome home(dir.path());
        EXPECT_EQ(text_of("read_file", {{"path", "~/target.txt"}}), "content");
    }
    {
        ScopedCurrentPath cwd(dir.path());
        EXPECT_EQ(text_of("read_file", {{"path", "alias/../target.txt"}}), "content");
        EXPECT_EQ(text_of("read_file", {{"path", "alias/inner.txt"}}), "inner");
    }
}

TEST(DecodeFileBytes, NamesAreMatchedLooselyButNotGuessed) {
    for (const std::string name : {"utf8", "UTF-8", "utf_8", "Utf 8", "U8", "latin_1", "L1", "ISO8859-1"}) {
        EXPECT_NO_THROW(methods::read_file::decode_file_bytes("a", name)) << name;
    }
    for (const std::string name : {"utf-9", "latin-99", "8859-1-x", "binary2"}) {
        EXPECT_THROW(methods::read_file::decode_file_bytes("a", name), MethodError) << name;
    }
}

}  // namespace
}  // namespace quorlen::testing
