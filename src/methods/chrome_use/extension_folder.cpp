#include "methods/chrome_use/extension_folder.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "methods/chrome_use/bridge_protocol.hpp"
#include "methods/chrome_use/pairing_settings.hpp"
#include "platform/private_files.hpp"

#include <boost/json/object.hpp>

#include <array>
#include <cerrno>
#include <optional>
#include <set>

namespace quorlen::methods::chrome_use {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLargestFile = 64 * 1024 * 1024;
constexpr std::array<std::string_view, 5> kPublicSuffixes{".js", ".json", ".html", ".css", ".txt"};

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool public_name(const std::string& name) {
    // The pairing file is ours to write, never a copy.
    if (name == "config.js") return false;
    for (auto suffix : kPublicSuffixes) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

// The file's bytes, or nothing when it is not a regular file there.
std::optional<std::string> content(const fs::path& path) {
    if (!is_regular(path)) return std::nullopt;
    return private_files::read_file(path, kLargestFile);
}

}  // namespace

std::string pairing_file_text(const std::string& endpoint, const std::string& token) {
    boost::json::object config;
    config["endpoint"] = endpoint;
    config["token"] = token;
    config["protocol"] = kProtocol;
    return "export const CONFIG = " + json::plain_ascii(config) + ";\n";
}

void mirror_extension(const fs::path& source, const fs::path& destination, const std::string& config_js) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) throw OsError(ENOENT, source.string());
    private_files::create_private_folders(destination);

    // New copies are written beside the folder, not in it: another process mirroring at the same
    // time would take a half-made copy for a stale file and delete it.
    const fs::path staging = destination.parent_path();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (public_name(name) && is_regular(entry.path())) names.insert(name);
    }
    for (const auto& entry : fs::directory_iterator(destination)) {
        const std::string name = entry.path().filename().string();
        if (name != "config.js" && !names.count(name) && is_regular(entry.path())) fs::remove(entry.path());
    }
    for (const auto& name : names) {
        const std::string bytes = private_files::read_file(source / name, kLargestFile);
        if (content(destination / name) != bytes) save_text_atomic(destination / name, bytes, staging);
    }
    const fs::path config = destination / "config.js";
    if (content(config) != config_js) {
        save_text_atomic(config, config_js, staging);
        fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    }
}

}  // namespace quorlen::methods::chrome_use
