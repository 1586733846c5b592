#include "platform/image_check.hpp"

#include "base/errors.hpp"
#include "platform/png_image.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace quorlen::image {

namespace {

constexpr unsigned kLargestSide = 1'000'000;

bool png_decodes(std::string_view bytes) {
    try {
        platform::decode_png(bytes);
        return true;
    } catch (const InvalidValue&) {
        return false;
    }
}

// Only plain data lives across the setjmp call below: a longjmp skips C++ destructors.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// A warning (level -1) is damaged data that libjpeg would otherwise paper over.
void jpeg_message(j_common_ptr info, int level) {
    if (level < 0) jpeg_fail(info);
}

bool jpeg_decodes(std::string_view bytes) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_fail;
    errors.base.emit_message = jpeg_message;
    bool ok = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && info.image_width <= kLargestSide &&
            info.image_height <= kLargestSide) {
            jpeg_start_decompress(&info);
            // The row lives in libjpeg's own pool, which jpeg_destroy_decompress frees.
            JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                       info.output_width * info.output_components, 1);
            while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
            jpeg_finish_decompress(&info);
            ok = true;
        }
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

}  // namespace

std::optional<Format> verified_format(std::string_view bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) {
        if (png_decodes(bytes)) return Format::Png;
    } else if (starts_with(bytes, "\xff\xd8\xff")) {
        if (jpeg_decodes(bytes)) return Format::Jpeg;
    }
    return std::nullopt;
}

}  // namespace quorlen::image
