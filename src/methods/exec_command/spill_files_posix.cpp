#include "methods/exec_command/spill_files.hpp"

#include "base/errors.hpp"
#include "platform/file_acl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorlen::methods::exec_command {

namespace {

// The folder must be a real folder of this user's, with nobody else let in.
void prepare_folder(const std::filesystem::path& folder) {
    platform::create_private_directories(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw_errno(folder.string());
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (st.st_uid != ::geteuid()) {
        error = EPERM;
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        error = errno;
    }
    ::close(fd);
    if (error != 0) throw OsError(error, folder.string());
}

}  // namespace

std::unique_ptr<SpillFile> SpillFile::create(const std::filesystem::path& folder, const std::string& name) {
    prepare_folder(folder);
    const auto path = folder / name;
    // O_EXCL refuses anything already there, a dangling symbolic link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw_errno(path.string());
    return std::unique_ptr<SpillFile>(new SpillFile(fd, path));
}

SpillFile::~SpillFile() { ::close(static_cast<int>(handle_)); }

void SpillFile::write(std::string_view bytes) {
    const int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(path_.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace quorlen::methods::exec_command
