// PNG encoding and decoding in memory through libpng's simplified interface.
//
// Pixels are 8-bit RGB or RGBA rows, top to bottom, without padding. Stateless; safe from any
// thread. The work is CPU-bound: on the event loop, hand large images to a worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::platform {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 4;  // 3 (RGB) or 4 (RGBA)
    std::vector<std::uint8_t> pixels;
};

// Throws InvalidArgument for a pixel buffer that does not match the size, OperationError when
// libpng refuses.
std::string encode_png(const Image& image);

// Decodes to RGBA. Throws InvalidValue for data that is not a whole, valid PNG.
Image decode_png(std::string_view bytes);

}  // namespace quorlen::platform
