// Lossless PNG encoding and decoding of screen images (libpng underneath).
//
// An Image is 8-bit BGRA, rows top-down without padding: the layout a Windows screen capture
// delivers, so a capture goes to the encoder without a conversion pass. The alpha byte is not
// encoded (screens are opaque); decoding gives it 255. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::platform {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // width * height * 4 bytes
};

// The PNG file of `image` at its full size (8-bit RGB). Tuned for screenshots: fast zlib level
// with the run-length strategy and the Sub filter, which keeps a 4K desktop well inside a frame
// budget while staying lossless. Throws InvalidArgument for an image whose buffer does not match
// its size, OperationError when libpng fails.
std::string encode_png(const Image& image);

// Decodes any PNG that libpng reads (palette, grey, 16-bit and interlaced ones are expanded) to
// BGRA. Throws InvalidValue for damaged or truncated data.
Image decode_png(std::string_view bytes);

}  // namespace quorlen::platform
