#include "platform/private_files.hpp"

#include "base/errors.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlen::private_files {
namespace {

constexpr const char* kNotAFile = "show_file accepts regular files, not directories or devices.";

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
    // O_NONBLOCK: a pipe put in the file's place after the caller's check must not block the open.
    // It changes nothing for a regular file, which the open descriptor must still be.
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw_errno(path.string());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        ::close(fd_);
        throw OsError(error, path.string());
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw MethodError("NOT_A_FILE", kNotAFile);
    }
    // The copy reads front to back once; let the kernel read ahead generously.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile() { ::close(fd_); }

Stamp InputFile::stamp() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw_errno(path_.string());
    return Stamp{static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw_errno(path_.string());
    }
}

NewFile::NewFile(const std::filesystem::path& path) : path_(path) {
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw_errno(path.string());
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

void NewFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(path_.string());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void NewFile::sync() {
    if (::fsync(fd_) != 0) throw_errno(path_.string());
}

void NewFile::close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw_errno(path_.string());
}

void create_private_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return;
    if (folder.has_parent_path() && folder.parent_path() != folder) create_private_folders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw_errno(folder.string());
    if (!std::filesystem::is_directory(folder, ec)) throw OsError(ENOTDIR, folder.string());
}

void restrict_to_owner(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw_errno(path.string());
    if ((st.st_mode & 077) == 0) return;
    if (::chmod(path.c_str(), st.st_mode & 0700) != 0) throw_errno(path.string());
}

void create_private_file_if_absent(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) throw_errno(path.string());
}

std::string read_file(const std::filesystem::path& path, std::uint64_t limit) {
    InputFile in(path);
    std::uint64_t expected = in.stamp().size;
    std::string data;
    data.reserve(static_cast<std::size_t>(std::min(expected, limit)));
    std::vector<char> chunk(1 << 20);
    while (data.size() < limit) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - data.size()));
        std::size_t n = in.read(chunk.data(), want);
        if (n == 0) break;
        data.append(chunk.data(), n);
    }
    return data;
}

}  // namespace quorlen::private_files
