#include "platform/png_codec.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorlen::platform {
namespace {

TEST(PngCodec, RoundTripsRgbAndRgbaAsRgba) {
    Image rgb;
    rgb.width = 3;
    rgb.height = 2;
    rgb.channels = 3;
    rgb.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const Image back = decode_png(encode_png(rgb));
    EXPECT_EQ(back.width, 3u);
    EXPECT_EQ(back.height, 2u);
    EXPECT_EQ(back.channels, 4);
    ASSERT_EQ(back.pixels.size(), 24u);
    EXPECT_EQ((std::vector<std::uint8_t>(back.pixels.begin(), back.pixels.begin() + 8)),
              (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

    Image rgba;
    rgba.width = 1;
    rgba.height = 1;
    rgba.pixels = {9, 8, 7, 6};
    EXPECT_EQ(decode_png(encode_png(rgba)).pixels, rgba.pixels);
}

TEST(PngCodec, RefusesWrongBuffersAndDamagedData) {
    Image wrong;
    wrong.width = 2;
    wrong.height = 2;
    wrong.pixels = {0, 0, 0};
    EXPECT_EQ(testing::failure_of([&] { encode_png(wrong); }),
              "InvalidArgument: Pixel buffer does not match the image size");

    Image one;
    one.width = 1;
    one.height = 1;
    one.pixels = {1, 2, 3, 4};
    std::string png = encode_png(one);
    EXPECT_EQ(testing::failure_of([&] { decode_png("not a png"); }).rfind("InvalidValue: Not a PNG image", 0), 0u);
    // The image data cut short: the header reads, the pixels do not.
    const std::string cut = png.substr(0, png.size() - 20);
    EXPECT_EQ(testing::failure_of([&] { decode_png(cut); }).rfind("InvalidValue: Damaged PNG image", 0), 0u);
}

}  // namespace
}  // namespace quorlen::platform
