// An exclusive, advisory lock on a folder, held by this process while the object lives, so that
// two programs that both take it never work in the folder at once. It leaves nothing behind in
// the folder (POSIX: flock on the folder itself; Windows: the folder opened without sharing), and
// the system releases it when the process ends, however it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorlen::platform {

class FolderLock {
public:
    // The lock, or nothing when another process holds it. Never waits. Throws OsError when the
    // folder cannot be opened.
    static std::optional<FolderLock> try_lock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;

private:
    explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace quorlen::platform
