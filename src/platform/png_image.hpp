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

// How hard the encoder works. The defaults are tuned for screenshots: the fast zlib level with
// the run-length strategy over the Up filter (screens repeat row after row) keeps a 4K desktop
// well inside a frame budget (bench/computer_use_bench.cpp compares the alternatives); every
// choice is lossless.
struct PngOptions {
    enum class Strategy { Default, RunLength };
    enum class Filter { None, Sub, Up };
    int level = 1;  // zlib 0..9
    Strategy strategy = Strategy::RunLength;
    Filter filter = Filter::Up;
};

// The PNG file of `image` at its full size (8-bit RGB). Horizontal strips are deflated on up to
// eight threads at once and joined into the one zlib stream of the image data; libpng frames the
// file. Throws InvalidArgument for an image whose buffer does not match its size,
// OperationError when libpng or zlib fails.
std::string encode_png(const Image& image, const PngOptions& options = {});

// Decodes any PNG that libpng reads (palette, grey, 16-bit and interlaced ones are expanded) to
// BGRA. Throws InvalidValue for damaged or truncated data, and for images with a side above
// 65535 or more than 2^28 pixels.
Image decode_png(std::string_view bytes);

}  // namespace quorlen::platform
