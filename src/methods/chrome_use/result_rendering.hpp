// A browser result object ({"value"}, {"image"} or both) as a method Result, with every result
// kept on disk: `<id>.json` holds the value, `<id>.png` / `<id>.jpg` the image. Small images go
// inline beside the text, larger ones are referenced by path; a value whose JSON text is too long
// is replaced inline by a pointer to its file. Nothing is dropped.
//
// Blocking (decoding, file writes): call it on a worker thread. Result ids are random, so
// concurrent calls never share files.
#pragma once

#include "core/result.hpp"

#include <boost/json/object.hpp>

#include <cstddef>
#include <filesystem>

namespace quorlen::methods::chrome_use {

inline constexpr std::size_t kInlineImageLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kInlineValueLimit = 500000;

// Throws InvalidValue "Unsupported browser image" for image data that is not strict base64 of a
// whole PNG or JPEG (then no image file is written), OsError when a file cannot be written.
Result render_result(const boost::json::object& raw, const std::filesystem::path& output_dir,
                     std::size_t inline_max_bytes = kInlineImageLimit);

}  // namespace quorlen::methods::chrome_use
