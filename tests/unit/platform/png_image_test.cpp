#include "platform/png_image.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorlen::platform {
namespace {

Image image_of(int width, int height, std::vector<std::uint8_t> bgra) {
    Image image;
    image.width = width;
    image.height = height;
    image.bgra = std::move(bgra);
    return image;
}

TEST(PngImage, RoundTripsOpaquePixelsAndRefusesWrongBuffersAndDamagedData) {
    const Image in = image_of(3, 1, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255});
    EXPECT_EQ(decode_png(encode_png(in)).bgra, in.bgra);

    EXPECT_EQ(testing::failure_of([] {
                  encode_png(image_of(2, 2, {0, 0, 0}));
              }),
              "InvalidArgument: image buffer does not match its size");
    EXPECT_EQ(testing::failure_of([] { decode_png("not a png"); }), "InvalidValue: not a PNG image");
    // The image data cut short: the header reads, the pixels do not.
    const std::string png = encode_png(in);
    EXPECT_EQ(testing::failure_of([&] {
                  decode_png(png.substr(0, png.size() - 20));
              }).rfind("InvalidValue: damaged PNG image", 0),
              0u);
}

}  // namespace
}  // namespace quorlen::platform
