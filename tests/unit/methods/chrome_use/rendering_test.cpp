// Result rendering: files on disk for every result, images verified before they travel inline,
// and the limits beyond which images and values are referenced by path.
#include "images.hpp"

#include "base/json.hpp"
#include "methods/chrome_use/result_rendering.hpp"
#include "platform/crypto.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using methods::chrome_use::render_result;

bj::object with_image(const std::string& bytes, bj::value value = nullptr) {
    bj::object raw;
    if (!value.is_null()) raw["value"] = std::move(value);
    raw["image"] = bj::object{{"data", crypto::base64_encode(bytes)}};
    return raw;
}

std::size_t files_in(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

TEST(ChromeUseRendering, ImageOnlyGivesTextThenImageAndKeepsBothFiles) {
    TempDir dir;
    const std::string png = png_image(4, 3);
    const auto result = render_result(with_image(png), dir / "results");
    const auto& content = result.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    const auto value = json::parse(content[0].at("text").as_string()).as_object();
    ASSERT_EQ(value.size(), 1u);
    const fs::path image_path(std::string(value.at("imagePath").as_string()));
    EXPECT_EQ(image_path.extension(), ".png");
    EXPECT_EQ(read_file(image_path), png);
    EXPECT_EQ(content[1].at("type"), "image");
    EXPECT_EQ(content[1].at("mimeType"), "image/png");
    EXPECT_EQ(content[1].at("data").as_string(), crypto::base64_encode(png));
    EXPECT_FALSE(result.contains("isError"));

    const auto& structured = result.at("structuredContent").as_object();
    EXPECT_EQ(structured.at("value"), value);
    const fs::path json_path(std::string(structured.at("resultPath").as_string()));
    EXPECT_EQ(json::parse(read_file(json_path)), value);
    EXPECT_EQ(json_path.stem(), image_path.stem());
    struct stat info {};
    ASSERT_EQ(::stat(json_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ChromeUseRendering, JpegKeepsItsValueAndType) {
    TempDir dir;
    const auto result = render_result(with_image(jpeg_image(16, 16), bj::object{{"title", "Ünï"}}), dir.path());
    const auto& content = result.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[1].at("mimeType"), "image/jpeg");
    const auto& value = result.at("structuredContent").at("value").as_object();
    EXPECT_EQ(value.at("title"), "Ünï");
    EXPECT_EQ(fs::path(std::string(value.at("imagePath").as_string())).extension(), ".jpg");
    EXPECT_NE(content[0].at("text").as_string().find("Ünï"), std::string::npos);  // written as itself
}

TEST(ChromeUseRendering, ImagesOverTheLimitStayOnDisk) {
    TempDir dir;
    const std::string png = png_image(64, 64);
    // Exactly the limit still travels inline; one byte less of limit does not.
    EXPECT_EQ(render_result(with_image(png), dir.path(), png.size()).at("content").as_array().size(), 2u);
    const auto kept = render_result(with_image(png), dir.path(), png.size() - 1);
    ASSERT_EQ(kept.at("content").as_array().size(), 1u);
    const auto& value = kept.at("structuredContent").at("value").as_object();
    EXPECT_EQ(value.at("imageDelivery"), "Complete image retained at imagePath; deliver with show_file.");
    EXPECT_EQ(read_file(std::string(value.at("imagePath").as_string())), png);
}

TEST(ChromeUseRendering, LongValuesAreReferencedNeverDropped) {
    TempDir dir;
    // A string's JSON text is two bytes longer than the string.
    const auto inline_result = render_result({{"value", std::string(499998, 'a')}}, dir.path());
    EXPECT_TRUE(inline_result.at("structuredContent").at("value").is_string());
    const auto long_result = render_result({{"value", std::string(499999, 'a')}}, dir.path());
    const auto& summary = long_result.at("structuredContent").at("value").as_object();
    EXPECT_EQ(summary.at("inlineOmitted"), true);
    EXPECT_EQ(summary.at("message"), "Complete result retained on disk; use read_file/show_file. No silent data loss.");
    EXPECT_EQ(summary.at("fullResultPath"), long_result.at("structuredContent").at("resultPath"));
    EXPECT_EQ(json::parse(read_file(std::string(summary.at("fullResultPath").as_string()))).as_string().size(),
              499999u);
    EXPECT_EQ(json::parse(long_result.at("content").at(0).at("text").as_string()), bj::value(summary));
    // A result without any value still leaves its file.
    const auto empty = render_result({{"value", nullptr}}, dir.path());
    EXPECT_EQ(read_file(std::string(empty.at("structuredContent").at("resultPath").as_string())), "null");
}

TEST(ChromeUseRendering, BadImagesFailAndLeaveNoImageFile) {
    std::string damaged = png_image(8, 8);
    damaged[damaged.size() / 2] ^= 0x55;  // inside the image data: a checksum or zlib error
    std::string truncated_jpeg = jpeg_image(32, 32);
    truncated_jpeg.resize(truncated_jpeg.size() / 2);
    const std::vector<std::pair<const char*, bj::object>> cases = {
        {"gif", with_image(gif_image())},
        {"damaged png", with_image(damaged)},
        {"truncated png", with_image(png_image(8, 8).substr(0, 40))},
        {"truncated jpeg", with_image(truncated_jpeg)},
        {"not base64", {{"image", {{"data", "iVBOR*w0K"}}}}},
        {"wrong padding", {{"image", {{"data", crypto::base64_encode(png_image(2, 2)) + "="}}}}},
        {"no data", {{"image", bj::object{}}}},
        {"image not an object", {{"image", "x"}}},
    };
    for (const auto& [name, raw] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        EXPECT_EQ(failure_of([&] { render_result(raw, dir.path()); }), "InvalidValue: Unsupported browser image");
        EXPECT_EQ(files_in(dir.path()), 0u);
    }
}

}  // namespace
}  // namespace quorlen::testing
