#include "platform/png_image.hpp"

#include "base/errors.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace quorlen::platform {

namespace {

// libpng reports errors through a longjmp back into the calling function; the message is kept
// here so the C++ side can throw after the jump, outside libpng's frames.
struct ErrorSlot {
    std::string message = "libpng failed";
};

void on_error(png_structp png, png_const_charp message) {
    auto* slot = static_cast<ErrorSlot*>(png_get_error_ptr(png));
    if (slot && message) slot->message = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void no_flush(png_structp) {}

// Decoded images stay below 1 GiB of BGRA, whatever the header claims.
constexpr png_uint_32 kMaxSide = 65535;
constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 28;

struct Reader {
    std::string_view bytes;
    std::size_t at = 0;
};

void take(png_structp png, png_bytep out, png_size_t size) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->bytes.size() - r->at < size) png_error(png, "truncated PNG data");
    std::memcpy(out, r->bytes.data() + r->at, size);
    r->at += size;
}

}  // namespace

namespace {

// One horizontal strip of the image, filtered and deflated on a thread of its own: raw deflate
// ending in a sync flush (byte-aligned, not final) unless it is the last strip, so the strips
// concatenate into one zlib stream. Each strip starts with an empty dictionary, which costs a few
// bytes at each seam.
struct Strip {
    int first_row = 0;
    int rows = 0;
    bool last = false;
    // Room for the worst case, left uninitialised so that only the pages deflate writes become
    // resident; `size` bytes are used.
    std::unique_ptr<unsigned char[]> deflated;
    std::size_t capacity = 0;
    std::size_t size = 0;
    uLong adler = 1;
    bool failed = false;
};

void filter_row(const std::uint8_t* bgra, const std::uint8_t* previous_bgra, int width, PngOptions::Filter filter,
                std::vector<std::uint8_t>& out) {
    // Filter type byte, then RGB with the filter applied byte by byte (one byte per sample).
    out[0] = static_cast<std::uint8_t>(filter == PngOptions::Filter::None  ? 0
                                       : filter == PngOptions::Filter::Sub ? 1
                                                                           : 2);
    std::uint8_t* o = out.data() + 1;
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = bgra + x * 4;
        const std::uint8_t rgb[3] = {p[2], p[1], p[0]};
        std::uint8_t ref[3] = {0, 0, 0};
        if (filter == PngOptions::Filter::Sub && x > 0) {
            ref[0] = p[-2], ref[1] = p[-3], ref[2] = p[-4];
        } else if (filter == PngOptions::Filter::Up && previous_bgra) {
            const std::uint8_t* q = previous_bgra + x * 4;
            ref[0] = q[2], ref[1] = q[1], ref[2] = q[0];
        }
        o[0] = static_cast<std::uint8_t>(rgb[0] - ref[0]);
        o[1] = static_cast<std::uint8_t>(rgb[1] - ref[1]);
        o[2] = static_cast<std::uint8_t>(rgb[2] - ref[2]);
        o += 3;
    }
}

void deflate_strip(const Image& image, const PngOptions& options, Strip& strip) {
    z_stream z{};
    const int strategy = options.strategy == PngOptions::Strategy::RunLength ? Z_RLE : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&z, options.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        strip.failed = true;
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3 + 1);
    // The zlib header goes in front of the first strip.
    const std::size_t offset = strip.first_row == 0 ? 2 : 0;
    z.next_out = strip.deflated.get() + offset;
    z.avail_out = static_cast<uInt>(strip.capacity - offset);
    for (int r = 0; r < strip.rows && !strip.failed; ++r) {
        const int y = strip.first_row + r;
        const std::uint8_t* current = image.bgra.data() + stride * static_cast<std::size_t>(y);
        filter_row(current, y > 0 ? current - stride : nullptr, image.width, options.filter, row);
        strip.adler = adler32(strip.adler, row.data(), static_cast<uInt>(row.size()));
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const bool end = r + 1 == strip.rows;
        const int flush = end ? (strip.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        const int rc = deflate(&z, flush);
        // The output buffer is sized by deflateBound, so one call always takes the whole row.
        if (rc == Z_STREAM_ERROR || z.avail_in != 0 || (end && strip.last && rc != Z_STREAM_END)) strip.failed = true;
    }
    strip.size = strip.capacity - z.avail_out;
    deflateEnd(&z);
}

void write_chunk(png_structp png, const char* name, const unsigned char* data, std::size_t size) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, size);
}

}  // namespace

std::string encode_png(const Image& image, const PngOptions& options) {
    if (image.width <= 0 || image.height <= 0 ||
        image.bgra.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        throw InvalidArgument("image buffer does not match its size");
    }
    // Deflate dominates; strips of at least 64 rows go to the cores in parallel.
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const int count = std::max(1, std::min(static_cast<int>(cores), image.height / 64));
    std::vector<Strip> strips(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        strips[i].first_row = image.height * i / count;
        strips[i].rows = image.height * (i + 1) / count - strips[i].first_row;
        strips[i].last = i + 1 == count;
        // Sized here, on the calling thread: a buffer of a worker's own malloc arena would stay
        // resident in that arena after it is freed.
        const uLong raw = (static_cast<uLong>(image.width) * 3 + 1) * static_cast<uLong>(strips[i].rows);
        strips[i].capacity = deflateBound(Z_NULL, raw) + 16;
        strips[i].deflated.reset(new unsigned char[strips[i].capacity]);
    }
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < strips.size(); ++i) {
            workers.emplace_back([&image, &options, &strip = strips[i]] { deflate_strip(image, options, strip); });
        }
        deflate_strip(image, options, strips[0]);
    }
    uLong adler = 1;
    const uLong row_bytes = static_cast<uLong>(image.width) * 3 + 1;
    for (const Strip& s : strips) {
        if (s.failed) throw OperationError("PNG encoding failed: deflate refused the image");
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(row_bytes * static_cast<uLong>(s.rows)));
    }
    // The zlib stream of the image data: a header (deflate, 32K window, fastest), the strips, the
    // Adler-32 of all filtered rows.
    strips.front().deflated[0] = 0x78;
    strips.front().deflated[1] = 0x01;
    Strip& last = strips.back();
    if (last.size + 4 > last.capacity) throw OperationError("PNG encoding failed: no room for the checksum");
    for (int shift = 24; shift >= 0; shift -= 8)
        last.deflated[last.size++] = static_cast<unsigned char>((adler >> shift) & 0xFF);

    // libpng writes the signature, the header and every chunk's framing.
    ErrorSlot slot;
    std::string out;
    std::size_t total = 0;
    for (const Strip& s : strips) total += s.size + 12;
    out.reserve(total + 128);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &slot, on_error, on_warning);
    if (!png) throw OperationError("libpng could not start");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw OperationError("PNG encoding failed: " + slot.message);
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (Strip& s : strips) {
        write_chunk(png, "IDAT", s.deflated.get(), s.size);
        s.deflated.reset();
    }
    write_chunk(png, "IEND", nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return out;
}

Image decode_png(std::string_view bytes) {
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) {
        throw InvalidValue("not a PNG image");
    }
    ErrorSlot slot;
    Reader reader{bytes};
    Image image;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &slot, on_error, on_warning);
    if (!png) throw OperationError("libpng could not start");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw InvalidValue("damaged PNG image: " + slot.message);
    }
    png_set_read_fn(png, &reader, take);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    if (std::uint64_t(png_get_image_width(png, info)) * png_get_image_height(png, info) > kMaxPixels) {
        png_error(png, "image too large");
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    image.bgra.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    rows.resize(static_cast<std::size_t>(image.height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = image.bgra.data() + y * static_cast<std::size_t>(image.width) * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

}  // namespace quorlen::platform
