// Small real images for the rendering tests, encoded with libpng and libjpeg.
#pragma once

#include <string>

namespace quorlen::testing {

// A grey PNG or JPEG of width x height pixels, with noise so that its size grows with its area.
std::string png_image(unsigned width, unsigned height);
std::string jpeg_image(unsigned width, unsigned height);
// The first bytes of a GIF: a format that browsers make but the method refuses.
std::string gif_image();

}  // namespace quorlen::testing
