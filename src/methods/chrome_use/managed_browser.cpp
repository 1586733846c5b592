#include "methods/chrome_use/managed_browser.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/process_list.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quorlen::methods::chrome_use {
namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::uint64_t build_number(const std::string& folder) {
    const auto dash = folder.rfind('-');
    const std::string suffix = folder.substr(dash + 1);
    if (suffix.empty() || suffix.size() > 18 || !std::all_of(suffix.begin(), suffix.end(), ::isdigit))
        throw InvalidValue("Testing Chromium folder without a build number: " + folder);
    return std::stoull(suffix);
}

}  // namespace

fs::path default_browser_cache() {
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return fs::path(local);
    return fs::path(paths::home_directory().value_or("")) / ".cache";
}

std::vector<fs::path> find_testing_chromium(const fs::path& cache) {
    std::vector<std::pair<std::uint64_t, fs::path>> found;
    const fs::path root = cache / "ms-playwright";
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("chromium-", 0) != 0 || !it->is_directory(ec)) continue;
        std::vector<fs::path> executables;
        if (is_file(it->path() / "chrome-win64" / "chrome.exe"))
            executables.push_back(it->path() / "chrome-win64" / "chrome.exe");
        std::error_code inner;
        for (fs::directory_iterator sub(it->path(), inner), sub_end; !inner && sub != sub_end; sub.increment(inner)) {
            const std::string sub_name = sub->path().filename().string();
            if (sub_name.rfind("chrome-linux", 0) == 0 && is_file(sub->path() / "chrome"))
                executables.push_back(sub->path() / "chrome");
        }
        if (executables.empty()) continue;
        std::sort(executables.begin(), executables.end());
        const auto number = build_number(name);
        for (auto& e : executables) found.emplace_back(number, std::move(e));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& [number, path] : found) {
        (void)number;
        out.push_back(std::move(path));
    }
    return out;
}

std::optional<ManagedBrowser> running_managed_browser(const fs::path& record, const fs::path& profile) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(record, ec))) return std::nullopt;
        const auto saved = json::parse(private_files::read_file(record, 64 * 1024));
        const auto& pid_value = saved.as_object().at("pid");
        if (!pid_value.is_int64() || pid_value.get_int64() <= 0) return std::nullopt;
        const platform::pid_type pid = pid_value.get_int64();
        const std::string wanted = "--user-data-dir=" + profile.string();
        for (const auto& process : platform::list_process_command_lines()) {
            if (process.pid != pid) continue;
            if (std::find(process.args.begin(), process.args.end(), wanted) == process.args.end()) return std::nullopt;
            const bool headless = std::any_of(process.args.begin(), process.args.end(),
                                              [](const std::string& a) { return a.rfind("--headless", 0) == 0; });
            return ManagedBrowser{pid, headless};
        }
    } catch (const std::exception&) {
        // Anything unreadable means no reuse: a new browser is started instead.
    }
    return std::nullopt;
}

}  // namespace quorlen::methods::chrome_use
