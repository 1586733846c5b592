#include "base/errors.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quorlen {
namespace {

std::string render(int code, const std::string& description, const std::string& path) {
    std::string text = "[Errno " + std::to_string(code) + "] " + description;
    if (!path.empty()) text += ": '" + path + "'";
    return text;
}

}  // namespace

OsError::OsError(int error_number, const std::string& path)
    : std::system_error(error_number, std::generic_category()),
      path_(path),
      text_(render(error_number, std::strerror(error_number), path)) {}

OsError::OsError(std::error_code ec, const std::string& path)
    : std::system_error(ec),
      path_(path),
      text_(render(ec.value(), ec.message(), path)) {}

void throw_errno(const std::string& path) { throw OsError(errno, path); }

std::string os_error_text(const std::system_error& error) {
    if (dynamic_cast<const OsError*>(&error) != nullptr) return error.what();
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return render(fs->code().value(), fs->code().message(), fs->path1().string());
    }
    return render(error.code().value(), error.code().message(), {});
}

}  // namespace quorlen
