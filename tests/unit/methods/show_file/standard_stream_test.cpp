#include "support.hpp"
#include "support/test_support.hpp"

#include "base/json.hpp"
#include "methods/show_file/file_delivery.hpp"
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;

// The last block must be the metadata text, equal to structuredContent.
void expect_metadata_text(const Result& r) {
    const auto& content = r.at("content").as_array();
    ASSERT_FALSE(content.empty());
    const auto& last = content.back().as_object();
    EXPECT_EQ(last.at("type"), "text");
    EXPECT_EQ(std::string(last.at("text").as_string()), json::plain(r.at("structuredContent")));
    EXPECT_EQ(r.at("isError"), false);
}

class StandardStream : public ::testing::Test {
protected:
    TempDir dir;
    FileDelivery delivery{delivery_config(dir / "store")};
};

TEST_F(StandardStream, ImageInline) {
    const std::string bytes = "\x89PNG\r\n\x1a\n-not-really-an-image";
    write_file(dir / "pic.png", bytes);
    Result r = delivery.result((dir / "pic.png").string());
    const auto& content = r.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0],
              (bj::object{{"type", "image"}, {"data", crypto::base64_encode(bytes)}, {"mimeType", "image/png"}}));
    const auto& meta = r.at("structuredContent").as_object();
    EXPECT_EQ(keys(meta), (std::vector<std::string>{"name", "mimeType", "size", "url", "sha256", "inlineIncluded"}));
    EXPECT_EQ(meta.at("name"), "pic.png");
    EXPECT_EQ(meta.at("size"), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(str(meta.at("url")), "file://" + (dir / "pic.png").string());
    EXPECT_EQ(str(meta.at("sha256")), crypto::sha256_hex(bytes));
    EXPECT_EQ(meta.at("inlineIncluded"), true);
    expect_metadata_text(r);
    EXPECT_FALSE(std::filesystem::exists(dir / "store"));  // this mode keeps no state
}

TEST_F(StandardStream, EmptyImageGivesEmptyData) {
    write_file(dir / "empty.png", "");
    Result r = delivery.result((dir / "empty.png").string());
    EXPECT_EQ(r.at("content").as_array()[0].at("data"), "");
    EXPECT_EQ(r.at("structuredContent").at("size"), 0);
}

TEST_F(StandardStream, OtherFilesAreEmbeddedResources) {
    write_file(dir / "notes.txt", "hello\n");
    Result r = delivery.result((dir / "notes.txt").string());
    const auto& content = r.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    const std::string mime = file_mime_type(dir / "notes.txt");
    EXPECT_EQ(content[0], (bj::object{{"type", "resource"},
                                      {"resource", bj::object{{"uri", "file://" + (dir / "notes.txt").string()},
                                                              {"mimeType", mime},
                                                              {"blob", crypto::base64_encode("hello\n")}}}}));
    EXPECT_EQ(r.at("structuredContent").at("inlineIncluded"), true);
    expect_metadata_text(r);
}

TEST_F(StandardStream, AudioInline) {
    write_file(dir / "a.mp3", "ID3");
    Result r = delivery.result((dir / "a.mp3").string());
    EXPECT_EQ(r.at("content").as_array()[0],
              (bj::object{{"type", "audio"}, {"data", crypto::base64_encode("ID3")}, {"mimeType", "audio/mpeg"}}));
}

TEST_F(StandardStream, LinkOnlyWithoutInline) {
    write_file(dir / "pic.png", "12345");
    Result r = delivery.result((dir / "pic.png").string(), false);
    const auto& content = r.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    const std::string uri = "file://" + (dir / "pic.png").string();
    EXPECT_EQ(
        content[0],
        (bj::object{
            {"type", "resource_link"}, {"uri", uri}, {"name", "pic.png"}, {"mimeType", "image/png"}, {"size", 5}}));
    const auto& meta = r.at("structuredContent").as_object();
    EXPECT_FALSE(meta.contains("sha256"));
    EXPECT_EQ(meta.at("inlineIncluded"), false);
    expect_metadata_text(r);
}

TEST_F(StandardStream, UriEncodesTheResolvedPath) {
    std::filesystem::create_directories(dir / "a b");
    write_file(dir / "a b" / "日本.png", "x");
    std::filesystem::create_symlink(dir / "a b" / "日本.png", dir / "link.png");
    Result r = delivery.result("~/../../../../../../../../" + (dir / "link.png").string().substr(1), false);
    EXPECT_EQ(str(r.at("structuredContent").at("url")),
              "file://" + dir.path().string() + "/a%20b/%E6%97%A5%E6%9C%AC.png");
    EXPECT_EQ(r.at("structuredContent").at("name"), "日本.png");
    // The text block keeps non-ASCII characters as they are.
    EXPECT_NE(std::string(r.at("content").as_array().back().at("text").as_string()).find("日本.png"),
              std::string::npos);
}

TEST_F(StandardStream, RefusesMissingPathsFoldersAndDevices) {
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    for (auto path : {dir / "missing.png", dir / "dangling", dir / "missing" / "deeper.txt"})
        expect_method_error([&] { delivery.result(path.string()); }, "FILE_NOT_FOUND",
                            "The requested file does not exist.");
    for (std::filesystem::path path : {dir.path(), std::filesystem::path("/dev/null")})
        expect_method_error([&] { delivery.result(path.string()); }, "NOT_A_FILE",
                            "show_file accepts regular files, not directories or devices.");
}

}  // namespace
}  // namespace quorlen::testing
