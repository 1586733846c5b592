#include "methods/list_directory/list_directory.hpp"

#include "base/errors.hpp"
#include "base/offload.hpp"
#include "base/utf8.hpp"
#include "core/result.hpp"
#include "platform/paths.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace quorlen::methods::list_directory {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSummary = "List one directory level with entry names, paths and kinds.";

const char* kind_of(const fs::directory_entry& entry) {
    std::error_code ec;
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) return "other";
    if (fs::is_symlink(st)) return "other";
    if (fs::is_regular_file(st)) return "file";
    if (fs::is_directory(st)) return "directory";
    return "other";
}

boost::asio::awaitable<Result> handle(std::shared_ptr<ListDirectoryAdapter> adapter, boost::json::object command) {
    std::string path = record::get_string(command, "path");
    auto job = [adapter, path = std::move(path)] { return adapter->list_directory(path); };
    boost::json::array entries = co_await offload(std::move(job));
    co_return text_result(entries);
}

}  // namespace

boost::json::array ListDirectoryAdapter::list_directory(const std::string& path) const {
    const fs::path folder = paths::resolve(path);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw OsError(ec, folder.string());
    boost::json::array entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw OsError(ec, folder.string());
        const fs::directory_entry& entry = *it;
        // Names are bytes on this system; a name that is not UTF-8 is shown with U+FFFD so the
        // listing stays valid JSON text instead of failing as a whole.
        entries.push_back(boost::json::object{
            {"name", utf8::repaired(entry.path().filename().string())},
            {"path", utf8::repaired((folder / entry.path().filename()).string())},
            {"kind", kind_of(entry)},
        });
    }
    if (ec) throw OsError(ec, folder.string());
    return entries;
}

const record::Record& command_record() {
    static const record::Record r =
        record::Record("PathCommand")
            .field(record::string("path").min_length(1).describe(
                "Folder to list. A leading ~ is the user's home folder; a relative path is taken against "
                "the agent's current folder."));
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<ListDirectoryAdapter> adapter) {
    registry.add(
        "list_directory", kSummary, command_record(),
        [adapter = std::move(adapter)](boost::json::object command) { return handle(adapter, std::move(command)); },
        read_only_hints());
}

}  // namespace quorlen::methods::list_directory
