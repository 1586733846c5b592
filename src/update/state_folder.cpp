#include "update/state_folder.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

#include <system_error>

namespace quorlen::update {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

// State files are small: anything longer is not ours.
constexpr std::uint64_t kStateFileLimit = 1024 * 1024;

void owner_only(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) throw OsError(ec, folder.string());
}

}  // namespace

void private_subfolder(const fs::path& folder, const char* link_message) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::is_symlink(status)) throw InvalidValue(link_message);
    if (!fs::exists(status)) private_files::create_private_folders(folder);
    if (!fs::is_directory(fs::symlink_status(folder))) throw OsError(ENOTDIR, folder.string());
    owner_only(folder);
}

fs::path update_folder(const fs::path& state) {
    const fs::path folder = paths::resolve(state.string()) / "updates";
    private_subfolder(folder, "Update directory must not be a symbolic link");
    return folder;
}

void write_state_file(const fs::path& file, const bj::object& value) {
    write_private_file(file, json::compact_utf8(value) + "\n");
}

void write_private_file(const fs::path& file, std::string_view bytes, fs::perms mode) {
    fs::path tmp = file;
    tmp += ".tmp";
    remove_if_present(tmp);
    std::error_code ec;
    {
        private_files::NewFile out(tmp);
        out.write(bytes.data(), bytes.size());
        out.sync();
        out.close();
    }
    fs::permissions(tmp, mode, fs::perm_options::replace, ec);
    if (!ec) fs::rename(tmp, file, ec);
    if (ec) {
        remove_if_present(tmp);
        throw OsError(ec, file.string());
    }
}

std::optional<bj::object> read_state_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    try {
        const std::string text = private_files::read_file(file, kStateFileLimit);
        bj::value value = json::parse(json::strip_bom(text));
        if (auto* object = value.if_object()) return std::move(*object);
    } catch (const std::exception&) {
        // Unreadable or unparsable: absent, as the rule says.
    }
    return std::nullopt;
}

void remove_if_present(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return;
    paths::remove_non_directory(file);
}

}  // namespace quorlen::update
