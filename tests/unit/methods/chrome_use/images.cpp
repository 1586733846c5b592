#include "images.hpp"

#include "platform/png_image.hpp"

#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace quorlen::testing {

namespace {

unsigned char noise(unsigned x, unsigned y) { return static_cast<unsigned char>((x * 7919u + y * 104729u) >> 3); }

}  // namespace

std::string png_image(unsigned width, unsigned height) {
    platform::Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const auto grey = noise(x, y);
            image.bgra.insert(image.bgra.end(), {grey, grey, grey, 255});
        }
    }
    return platform::encode_png(image);
}

std::string jpeg_image(unsigned width, unsigned height) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(width);
    while (info.next_scanline < height) {
        for (unsigned x = 0; x < width; ++x) row[x] = noise(x, info.next_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return out;
}

std::string gif_image() {
    static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                        0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    return std::string(reinterpret_cast<const char*>(gif), sizeof gif);
}

}  // namespace quorlen::testing
