// Where exec_command keeps the output that does not fit in memory, and for how long.
//
// The files live in a private folder of exec_command's own, `exec-output/` beside the file store:
// one file per spilled stream, named after the execution, created exclusively with owner-only
// access and never through a symbolic link. A file goes 600 seconds after the last result that
// named it was returned (once its execution has left the store); at start-up, files older than
// that are removed.
//
// `SpillFile` and `remove_stale_spill_files` block: call them from worker threads (or at start-up).
// `SpillBook` keeps no files open and belongs to the loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::methods::exec_command {

constexpr double kSpillKeepSeconds = 600.0;

// The folder `exec-output` beside the file store folder `file_store`.
std::filesystem::path spill_folder_beside(const std::filesystem::path& file_store);

// "<execution id>-stdout.log" or "-stderr.log".
std::string spill_file_name(const std::string& execution_id, bool errors);
bool is_spill_file_name(std::string_view name);

// Removes the spill files in `folder` last written more than `max_age_seconds` ago. A missing
// folder, or one that is a symbolic link, is left alone; failures are ignored.
void remove_stale_spill_files(const std::filesystem::path& folder, double max_age_seconds = kSpillKeepSeconds);

class SpillFile {
public:
    // Creates `folder` when missing (owner-only); refuses a folder that is a symbolic link, not a
    // folder or not the user's own, and restricts an existing one to the owner. Then creates
    // `name` in it, which must not exist yet. Throws OsError.
    static std::unique_ptr<SpillFile> create(const std::filesystem::path& folder, const std::string& name);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends all of `bytes`. Throws OsError.
    void write(std::string_view bytes);
    const std::filesystem::path& path() const { return path_; }

private:
    SpillFile(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_;  // the descriptor or handle of this platform
    std::filesystem::path path_;
};

// When each spill file may go: the time the last result named it, and whether its execution has
// left the store. Times are the adapter's monotonic seconds.
class SpillBook {
public:
    void named(const std::string& path, double now);
    // The execution of `path` has left the store.
    void retire(const std::string& path);
    // The files that may go at `now`, taken off the book.
    std::vector<std::string> due(double now);

private:
    struct Entry {
        std::optional<double> named_at;
        bool retired = false;
    };
    std::map<std::string, Entry> entries_;
};

}  // namespace quorlen::methods::exec_command
