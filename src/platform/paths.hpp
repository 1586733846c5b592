// File-system helpers shared by the file methods and the skill catalog: user-folder expansion,
// path resolution that tolerates missing parts, and whole-file reads and writes that report
// failures as OsError ("[Errno N] text: 'path'").
//
// All functions block on the file system; call them from worker threads (or from the loop only
// where a short stat is acceptable). They keep no state and are safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::paths {

// Expands a leading "~" (the current user's home folder, from HOME or the user database) or
// "~name" (that user's home folder; an unknown user leaves the path unchanged). Refuses a path
// holding a NUL character with std::invalid_argument, since the system would silently cut it there.
std::string expand_user(std::string_view path);

// expand_user, then absolute against the current folder, then symbolic links followed as far as
// the path exists: missing parts are appended as written ("." dropped, ".." taken lexically).
// Never fails for a missing path; like the kernel, it gives up with OsError ELOOP after following
// 40 links (which also ends a loop).
std::filesystem::path resolve(std::string_view path);

// Reads the whole regular file into memory. Anything else (a pipe, a device, a socket) is refused
// before it is opened, since opening one can block or have effects, and checked again on the open
// descriptor. Throws OsError (EISDIR for a folder).
std::string read_file(const std::filesystem::path& path);

// Replaces the content of the regular file `path` (following a final link), or creates it with
// mode 0666 less the umask. The bytes go to a temporary sibling that is flushed and renamed over
// the target, so an interrupted write leaves the old content whole; the target's mode (and, for
// root, owner) is kept. Where that cannot keep the file's identity (other hard links, a folder we
// cannot write, an owner or group we cannot give) the file is rewritten in place instead.
// Non-regular targets are refused as by read_file. Throws OsError.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Removes one entry that is not a folder; refuses a folder with the system's is-a-directory error
// rather than removing it. Never follows a final symbolic link. Throws OsError.
void remove_non_directory(const std::filesystem::path& path);

// Creates a new folder `<parent>/<prefix><12 random hexadecimal digits>` with mode 0700 (owner only)
// and returns its path; `parent` must exist. Throws OsError.
std::filesystem::path create_unique_folder(const std::filesystem::path& parent, std::string_view prefix);

// Home folder of the current user (`user` empty) or of the named user; nullopt when unknown.
std::optional<std::string> home_directory(std::string_view user = {});

// The system's own resolution of the absolute `path`, every link followed, when all of it exists
// and is reachable; nullopt otherwise (a missing part, a loop, a file used as a folder, no access).
std::optional<std::filesystem::path> existing_real_path(const std::filesystem::path& path);

}  // namespace quorlen::paths
