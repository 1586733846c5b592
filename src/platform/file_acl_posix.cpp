#include "platform/file_acl.hpp"

#include "base/errors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace quorlen::platform {
namespace {

// The file's mode 0600, set when it is created, is the whole restriction here.
class PosixFileAcl final : public FileAcl {
public:
    bool restrict_to_current_user(const std::filesystem::path&) override { return true; }
};

}  // namespace

void create_private_directories(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (auto p = std::filesystem::absolute(folder); !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) throw_errno(p.string());
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw_errno(it->string());
    }
}

void write_new_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL refuses anything already there, a dangling symbolic link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw_errno(path.string());
    int error = 0;
    if (::fchmod(fd, 0600) != 0) error = errno;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (error == 0 && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
        } else {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        throw OsError(error, path.string());
    }
}

std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NOFOLLOW refuses a link in the last place; O_NONBLOCK keeps a fifo put there from blocking.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == ENXIO) return std::nullopt;
        throw_errno(path.string());
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno(path.string());
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) throw_errno(path.string());
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(path.string());
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

FileAcl& system_file_acl() {
    static PosixFileAcl acl;
    return acl;
}

}  // namespace quorlen::platform
