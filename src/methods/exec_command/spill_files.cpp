#include "methods/exec_command/spill_files.hpp"

#include <chrono>
#include <system_error>

namespace quorlen::methods::exec_command {

namespace fs = std::filesystem;

fs::path spill_folder_beside(const fs::path& file_store) { return file_store.parent_path() / "exec-output"; }

std::string spill_file_name(const std::string& execution_id, bool errors) {
    return execution_id + (errors ? "-stderr.log" : "-stdout.log");
}

bool is_spill_file_name(std::string_view name) {
    constexpr std::size_t id = 32;
    if (name.size() != id + 11) return false;
    for (std::size_t i = 0; i < id; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const auto rest = name.substr(id);
    return rest == "-stdout.log" || rest == "-stderr.log";
}

void remove_stale_spill_files(const fs::path& folder, double max_age_seconds) {
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return;
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                               std::chrono::duration<double>(max_age_seconds));
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!is_spill_file_name(it->path().filename().string())) continue;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        const auto written = it->last_write_time(entry_ec);
        if (!entry_ec && written < oldest) fs::remove(it->path(), entry_ec);
    }
}

void SpillBook::named(const std::string& path, double now) { entries_[path].named_at = now; }

void SpillBook::retire(const std::string& path) { entries_[path].retired = true; }

std::vector<std::string> SpillBook::due(double now) {
    std::vector<std::string> files;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto& entry = it->second;
        // A file nobody was told about has no reader to wait for.
        if (entry.retired && (!entry.named_at || now - *entry.named_at > kSpillKeepSeconds)) {
            files.push_back(it->first);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return files;
}

}  // namespace quorlen::methods::exec_command
