// Whether bytes form a whole PNG or JPEG image: each is decoded to its end with the reference
// decoder (libpng, libjpeg), one row at a time, so damaged or truncated data, a bad checksum or a
// corrupt-data warning is a refusal and no image costs more than one row of memory. Images wider
// or taller than 1,000,000 pixels are refused. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quorlen::image {

enum class Format { Png, Jpeg };

std::optional<Format> verified_format(std::string_view bytes);

}  // namespace quorlen::image
