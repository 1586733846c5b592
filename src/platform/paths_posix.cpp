#include "base/errors.hpp"
#include "platform/crypto.hpp"
#include "platform/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlen::paths {
namespace {

// Closes the descriptor on every path out of the caller.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closing can report a late write error (for example on network file systems).
    int release_and_close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

std::optional<std::string> passwd_home(const char* name) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = name ? ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                        : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
}

// Refuses what is not a regular file, naming what it is. Folders keep the system's own error.
// Private to this file: to everyone else it is an OsError with its own sentence.
class NotRegularFile : public OsError {
public:
    NotRegularFile(const std::string& path, mode_t mode)
        : OsError(EINVAL, path),
          text_(std::string("Not a regular file (") + kind(mode) + "): " + path) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    static const char* kind(mode_t mode) {
        if (S_ISFIFO(mode)) return "named pipe";
        if (S_ISCHR(mode)) return "character device";
        if (S_ISBLK(mode)) return "block device";
        if (S_ISSOCK(mode)) return "socket";
        return "special file";
    }
    std::string text_;
};

void require_regular(const struct stat& st, const std::string& path) {
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
    throw NotRegularFile(path, st.st_mode);
}

// Opens a file that a stat found regular. O_NONBLOCK keeps a pipe swapped in since then from
// blocking the open (it does nothing for regular files), and the descriptor is checked again.
// `st` receives the open file's status.
int open_regular(const std::filesystem::path& path, int flags, mode_t mode, struct stat& st) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_errno(path.string());
    Descriptor guard(fd);
    if (::fstat(fd, &st) != 0) throw_errno(path.string());
    require_regular(st, path.string());
    return guard.release();
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            throw_errno(path);
        }
    }
}

void write_in_place(const std::filesystem::path& path, std::string_view bytes) {
    const std::string name = path.string();
    struct stat st {};
    // Truncated only once the descriptor is known to be a regular file.
    Descriptor fd(open_regular(path, O_WRONLY | O_CREAT, 0666, st));
    if (::ftruncate(fd.get(), 0) != 0) throw_errno(name);
    write_all(fd.get(), bytes, name);
    if (fd.release_and_close() != 0 && errno != EINTR) throw_errno(name);
}

// Removes the temporary file unless the rename consumed it.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    void consumed() { path_.clear(); }

private:
    std::string path_;
};

// Whether replacing the entry by a new file keeps what other users of it see: no other names
// for the same file, and an owner we can give the replacement.
bool replaceable(const struct stat& st) {
    if (st.st_nlink > 1) return false;
    return ::geteuid() == 0 || st.st_uid == ::geteuid();
}

// Writes a temporary sibling and renames it over `path`. `existing` is the current file's status,
// or null for a new file. False, with nothing left behind, where the file must be written in place.
bool replace_atomically(const std::filesystem::path& path, std::string_view bytes, const struct stat* existing) {
    if (existing && !replaceable(*existing)) return false;
    const std::string name = path.string();
    const std::filesystem::path folder = path.parent_path();
    // A new file is created with the mode the umask gives it; a replacement starts owner-only and
    // takes the old file's mode once its owner is settled.
    const mode_t mode = existing ? 0600 : 0666;
    int raw = -1;
    std::string temp;
    for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
        temp = (folder / ("." + path.filename().string() + "." + crypto::to_hex(crypto::random_bytes(6)) + ".tmp"))
                   .string();
        do {
            raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (raw < 0 && errno == EINTR);
        if (raw < 0 && errno != EEXIST) break;
    }
    // A folder we cannot write (or that is missing) is left to the in-place write and its error.
    if (raw < 0) return false;
    Descriptor fd(raw);
    TemporaryName cleanup(temp);
    if (existing) {
        if (::geteuid() == 0) {
            if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) throw_errno(name);
        } else if (::fchown(fd.get(), static_cast<uid_t>(-1), existing->st_gid) != 0) {
            return false;  // a group we do not belong to
        }
        if (::fchmod(fd.get(), existing->st_mode & 07777) != 0) throw_errno(name);
    }
    write_all(fd.get(), bytes, name);
    if (::fsync(fd.get()) != 0) throw_errno(name);
    if (fd.release_and_close() != 0 && errno != EINTR) throw_errno(name);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw_errno(name);
    cleanup.consumed();
    // Makes the rename itself durable; the content is already safe either way.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

std::optional<std::string> home_directory(std::string_view user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr) return std::string(home);
        return passwd_home(nullptr);
    }
    return passwd_home(std::string(user).c_str());
}

std::optional<std::filesystem::path> existing_real_path(const std::filesystem::path& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::filesystem::path resolved(real);
    std::free(real);
    return resolved;
}

std::string read_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw_errno(name);
    require_regular(st, name);
    Descriptor fd(open_regular(path, O_RDONLY, 0, st));
    // Reads straight into the string: sized to the file when its size is known (one byte more, so
    // that the end of the file shows without a second allocation), grown when it turns out longer.
    std::string bytes;
    const auto expected = static_cast<std::size_t>(st.st_size);
    bytes.resize(expected > 0 ? expected + 1 : 4096);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw_errno(name);
        }
    }
    bytes.resize(used);
    return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::string name = path.string();
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno != ENOENT) throw_errno(name);
        if (replace_atomically(path, bytes, nullptr)) return;
    } else if (S_ISLNK(entry.st_mode)) {
        // Only a link that appeared after the caller resolved the path gets here: writing through
        // it in place keeps it a link.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) require_regular(st, name);
    } else {
        require_regular(entry, name);
        if (replace_atomically(path, bytes, &entry)) return;
    }
    write_in_place(path, bytes);
}

void remove_non_directory(const std::filesystem::path& path) {
    // unlink never removes a folder (Linux answers EISDIR, other systems EPERM), so a folder that
    // appears after the caller's check is still safe.
    if (::unlink(path.c_str()) != 0) throw_errno(path.string());
}

}  // namespace quorlen::paths
