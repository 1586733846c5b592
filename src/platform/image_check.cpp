#include "platform/image_check.hpp"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>

#include <jpeglib.h>

namespace quorlen::image {

namespace {

constexpr unsigned kLargestSide = 1'000'000;

// Only plain data lives across the setjmp calls below: a longjmp skips C++ destructors.
struct PngSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->size - source->at < length) png_error(png, "truncated");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

void png_quiet(png_structp, png_const_charp) {}

// Nothing is printed: the failure is the answer.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool png_decodes(std::string_view bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_infop end = info ? png_create_info_struct(png) : nullptr;
    PngSource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    png_bytep row = nullptr;
    bool ok = false;
    if (info && end && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, png_read_memory);
        png_set_user_limits(png, kLargestSide, kLargestSide);
        png_read_info(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
        }
        // The end chunk and the checksums after the image data.
        png_read_end(png, end);
        ok = true;
    }
    if (row) png_free(png, row);
    png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
    return ok;
}

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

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
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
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
