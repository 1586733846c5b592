// Media types of delivered files: the fixed table first, then the platform's extension table.
#include "methods/show_file/file_delivery_media.hpp"
#include "methods/show_file/file_delivery.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <utility>

namespace quorlen {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kFileTypes{{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
}};

constexpr std::array<std::string_view, 4> kImageTypes{"image/png", "image/jpeg", "image/webp", "image/gif"};

// The system's table: /etc/mime.types where the system has one (Linux); elsewhere empty.
const MediaTypeTable& platform_table() {
    static const MediaTypeTable table = [] {
        std::ifstream in("/etc/mime.types", std::ios::binary);
        if (!in) return MediaTypeTable{};
        std::ostringstream text;
        text << in.rdbuf();
        return parse_mime_types(text.str());
    }();
    return table;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

MediaTypeTable parse_mime_types(std::string_view text) {
    MediaTypeTable table;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string type, extension;
        if (!(words >> type)) continue;
        // A later line for the same extension replaces an earlier one.
        while (words >> extension) {
            std::transform(extension.begin(), extension.end(), extension.begin(), lower);
            table["." + extension] = type;
        }
    }
    return table;
}

std::string file_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // ".png" alone is a hidden file with no extension; "name." has none either.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(), lower);
    return extension;
}

std::string file_mime_type(const std::filesystem::path& path) {
    const std::string extension = file_extension(path);
    if (extension.empty()) return "application/octet-stream";
    for (const auto& [known, type] : kFileTypes)
        if (known == extension) return std::string(type);
    const auto& table = platform_table();
    if (auto found = table.find(extension); found != table.end()) return found->second;
    return "application/octet-stream";
}

bool is_image_type(std::string_view mime_type) {
    return std::find(kImageTypes.begin(), kImageTypes.end(), mime_type) != kImageTypes.end();
}

bool is_audio_type(std::string_view mime_type) { return mime_type.starts_with("audio/"); }

}  // namespace quorlen
