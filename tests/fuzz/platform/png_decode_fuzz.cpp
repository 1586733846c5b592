// Any bytes as a PNG file: the decoder either refuses them with InvalidValue or yields an image of
// a bounded size whose colours the encoder writes and the decoder reads back pixel for pixel.
#include "base/errors.hpp"
#include "platform/png_image.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorlen::platform::Image image;
    try {
        image = quorlen::platform::decode_png(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const quorlen::InvalidValue&) {
        return 0;
    }
    if (image.width <= 0 || image.height <= 0) std::abort();
    if (image.bgra.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        std::abort();
    }
    // Small images only: the round trip is the point, not the encoder's speed. The encoder
    // writes no alpha, so the copy is compared as opaque.
    if (image.bgra.size() <= (1u << 20)) {
        for (std::size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 255;
        const auto again = quorlen::platform::decode_png(quorlen::platform::encode_png(image));
        if (again.bgra != image.bgra) std::abort();
    }
    return 0;
}
