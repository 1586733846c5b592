// Whether bytes form a whole PNG or JPEG image: each is decoded to its end with the reference
// decoder, so damaged or truncated data, a bad checksum or a corrupt-data warning is a refusal.
// PNG goes through platform/png_image (libpng; its size bounds apply), JPEG through libjpeg one
// row at a time (sides above 1,000,000 pixels refused). Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quorlen::image {

enum class Format { Png, Jpeg };

std::optional<Format> verified_format(std::string_view bytes);

}  // namespace quorlen::image
