// Private files: open files with their change stamps, exclusive creation of owner-only files,
// owner-only folders. The file delivery store keeps its snapshots and index through it. POSIX in
// private_files_posix.cpp. Failures throw OsError naming the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorlen::private_files {

// What identifies one version of a file's contents: size, modification and change time (ns).
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
};

// A regular file opened for reading; anything else fails with MethodError NOT_A_FILE.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    Stamp stamp() const;  // from the open file, not the path
    // Reads up to `size` bytes; 0 at the end of the file. Retries interrupted reads.
    std::size_t read(char* buffer, std::size_t size);

private:
    int fd_;
    std::filesystem::path path_;
};

// A new file created exclusively (it must not exist) with owner-only access.
class NewFile {
public:
    explicit NewFile(const std::filesystem::path& path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void write(const char* data, std::size_t size);
    void sync();   // forces what was written to the disk
    void close();  // reports a failed close (a deferred write error)

private:
    int fd_;
    std::filesystem::path path_;
};

// Creates `folder` and its missing parents; the folders created here get owner-only access.
void create_private_folders(const std::filesystem::path& folder);

// Takes group and other access away from an existing file or folder that has any.
void restrict_to_owner(const std::filesystem::path& path);

// Creates an empty owner-only file when none exists (an existing file is left as it is).
void create_private_file_if_absent(const std::filesystem::path& path);

// Reads a whole file, at most `limit` bytes.
std::string read_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace quorlen::private_files
