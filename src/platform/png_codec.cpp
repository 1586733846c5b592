#include "platform/png_codec.hpp"

#include "base/errors.hpp"

#include <png.h>

#include <cstddef>

namespace quorlen::platform {

std::string encode_png(const Image& image) {
    if (image.channels != 3 && image.channels != 4) throw InvalidArgument("PNG images have 3 or 4 channels");
    const std::size_t row = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
    if (image.width == 0 || image.height == 0 || image.pixels.size() != row * image.height) {
        throw InvalidArgument("Pixel buffer does not match the image size");
    }
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    info.width = image.width;
    info.height = image.height;
    info.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call only measures.
    if (!png_image_write_to_memory(&info, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
        const std::string message = info.message;
        png_image_free(&info);
        throw OperationError("PNG encoding failed: " + message);
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&info, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        const std::string message = info.message;
        png_image_free(&info);
        throw OperationError("PNG encoding failed: " + message);
    }
    out.resize(size);
    return out;
}

Image decode_png(std::string_view bytes) {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) {
        const std::string message = info.message;
        png_image_free(&info);
        throw InvalidValue("Not a PNG image: " + message);
    }
    info.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = info.width;
    image.height = info.height;
    image.pixels.resize(PNG_IMAGE_SIZE(info));
    if (!png_image_finish_read(&info, nullptr, image.pixels.data(), 0, nullptr)) {
        const std::string message = info.message;
        png_image_free(&info);
        throw InvalidValue("Damaged PNG image: " + message);
    }
    return image;
}

}  // namespace quorlen::platform
