#include "methods/exec_command/spill_files.hpp"

#include "base/errors.hpp"
#include "platform/file_acl.hpp"

#include <windows.h>

#include <algorithm>

namespace quorlen::methods::exec_command {

namespace {

[[noreturn]] void throw_last_error(const std::filesystem::path& path) {
    throw OsError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()), path.string());
}

// The folder must be a real folder (not a link or junction), restricted to the current user.
void prepare_folder(const std::filesystem::path& folder) {
    platform::create_private_directories(folder);
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error(folder);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        throw OsError(std::error_code(ERROR_DIRECTORY, std::system_category()), folder.string());
    }
    if (!platform::system_file_acl().restrict_to_current_user(folder)) {
        throw OsError(std::error_code(ERROR_ACCESS_DENIED, std::system_category()), folder.string());
    }
}

}  // namespace

std::unique_ptr<SpillFile> SpillFile::create(const std::filesystem::path& folder, const std::string& name) {
    prepare_folder(folder);
    const auto path = folder / name;
    // CREATE_NEW fails on anything present; FILE_FLAG_OPEN_REPARSE_POINT keeps links from being
    // followed. The file inherits the folder's owner-only access list.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_last_error(path);
    return std::unique_ptr<SpillFile>(new SpillFile(reinterpret_cast<std::intptr_t>(file), path));
}

SpillFile::~SpillFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void SpillFile::write(std::string_view bytes) {
    const auto file = reinterpret_cast<HANDLE>(handle_);
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) throw_last_error(path_);
        bytes.remove_prefix(written);
    }
}

}  // namespace quorlen::methods::exec_command
