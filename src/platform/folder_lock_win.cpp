#include "platform/folder_lock.hpp"

#include "platform/windows_text.hpp"

#include <utility>

namespace quorlen::platform {

std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder) {
    // Without FILE_SHARE_* a second open of the folder fails with a sharing violation.
    HANDLE h =
        ::CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::nullopt;
        windows_text::throw_last_error(folder.string());
    }
    return FolderLock(reinterpret_cast<std::intptr_t>(h));
}

FolderLock::~FolderLock() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

}  // namespace quorlen::platform
