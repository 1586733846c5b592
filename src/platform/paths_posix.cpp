#include "base/errors.hpp"
#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::optional<std::string> home_directory(std::string_view user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr) return std::string(home);
        return passwd_home(nullptr);
    }
    return passwd_home(std::string(user).c_str());
}

std::string read_file(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno(path.string());
    // Reads straight into the string: sized to the file when its size is known (one byte more, so
    // that the end of the file shows without a second allocation), grown when it turns out longer.
    std::string bytes;
    struct stat st{};
    std::size_t expected = 0;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        expected = static_cast<std::size_t>(st.st_size);
    }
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
            throw_errno(path.string());
        }
    }
    bytes.resize(used);
    return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw_errno(path.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            throw_errno(path.string());
        }
    }
    if (fd.release_and_close() != 0 && errno != EINTR) throw_errno(path.string());
}

void remove_non_directory(const std::filesystem::path& path) {
    // unlink never removes a folder (Linux answers EISDIR, other systems EPERM), so a folder that
    // appears after the caller's check is still safe.
    if (::unlink(path.c_str()) != 0) throw_errno(path.string());
}

}  // namespace quorlen::paths
