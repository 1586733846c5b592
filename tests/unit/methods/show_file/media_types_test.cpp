#include "methods/show_file/file_delivery.hpp"
#include "methods/show_file/file_delivery_media.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorlen {
namespace {

TEST(FileMimeType, FixedTableWinsAndCaseIsIgnored) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.png", "image/png"},
        {"A.PNG", "image/png"},
        {"photo.JPG", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"x.webp", "image/webp"},
        {"x.gif", "image/gif"},
        {"x.svg", "image/svg+xml"},
        {"report.pdf", "application/pdf"},
        {"a.zip", "application/zip"},
        {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"sound.wav", "audio/wav"},  // the system table says audio/x-wav; ours comes first
        {"song.mp3", "audio/mpeg"},
        {"clip.mp4", "video/mp4"},
        {"archive.tar.pdf", "application/pdf"},  // the last extension counts
        {".png", "application/octet-stream"},    // a hidden file without extension
        {"noextension", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"x.no-such-extension-anywhere", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_mime_type(std::string("/some/dir/") + c.name), c.type) << c.name;
}

TEST(FileMimeType, FallsBackToTheSystemTable) {
    std::ifstream in("/etc/mime.types");
    if (!in) GTEST_SKIP() << "no system media-type table here";
    std::stringstream text;
    text << in.rdbuf();
    auto table = parse_mime_types(text.str());
    ASSERT_TRUE(table.count(".txt"));
    EXPECT_EQ(file_mime_type("/x/notes.TXT"), table[".txt"]);
}

TEST(FileMimeType, ReadsTheMimeTypesFormat) {
    auto table = parse_mime_types(
        "# comment line\n"
        "text/plain\t\ttxt text\n"
        "application/x-empty\n"
        "text/x-old   md # trailing comment\n"
        "text/markdown  MD\n");
    EXPECT_EQ(table.at(".txt"), "text/plain");
    EXPECT_EQ(table.at(".text"), "text/plain");
    EXPECT_EQ(table.at(".md"), "text/markdown");  // a later line replaces an earlier one
    EXPECT_FALSE(table.count(".comment"));
    EXPECT_EQ(table.size(), 3u);
}

TEST(FileMimeType, ExtensionRule) {
    EXPECT_EQ(file_extension("a/b.Tar.GZ"), ".gz");
    EXPECT_EQ(file_extension(".bashrc"), "");
    EXPECT_EQ(file_extension("..png"), ".png");
    EXPECT_EQ(file_extension("dir.d/file"), "");
}

TEST(FileMimeType, ImageAndAudioTypes) {
    for (const char* t : {"image/png", "image/jpeg", "image/webp", "image/gif"}) EXPECT_TRUE(is_image_type(t)) << t;
    for (const char* t : {"image/svg+xml", "image/bmp", "video/mp4"}) EXPECT_FALSE(is_image_type(t)) << t;
    EXPECT_TRUE(is_audio_type("audio/x-wav"));
    EXPECT_FALSE(is_audio_type("video/mp4"));
}

}  // namespace
}  // namespace quorlen
