// Owner-only files for credentials: exclusive creation and access restricted to the current user.
//
// `write_new_private_file` creates a file that did not exist (never through a symbolic link) with
// mode 0600 and writes it whole; on failure after creation it removes the file again.
// `create_private_directories` creates missing folders with mode 0700. `read_private_file` reads
// a credential file back without ever following a symbolic link.
//
// `FileAcl` is the extra step Windows needs: an access-control list that grants the current user
// full control and nothing else (inherited entries removed). Elsewhere the mode already does that
// and the system implementation does nothing. Everything here blocks; callable from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::platform {

// Throws OsError.
void create_private_directories(const std::filesystem::path& folder);

// Throws OsError; EEXIST when anything (a symbolic link included) is already at `path`.
void write_new_private_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of the regular file at `path`, at most `limit` bytes. Nothing when no regular
// file is there (absent, a symbolic link, a folder, a device) or it is longer than `limit`; the
// link is never followed, also when it appears after a check. A file that grants its group or
// others any access is restricted to its owner before it is read (POSIX). Throws OsError for other
// failures.
std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit);

class FileAcl {
public:
    virtual ~FileAcl() = default;
    // True when the file is now restricted to the current user.
    virtual bool restrict_to_current_user(const std::filesystem::path& path) = 0;
};

// The running system's implementation (a process-wide, stateless object).
FileAcl& system_file_acl();

}  // namespace quorlen::platform
