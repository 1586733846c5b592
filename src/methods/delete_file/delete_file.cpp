#include "methods/delete_file/delete_file.hpp"

#include "base/errors.hpp"
#include "base/offload.hpp"
#include "core/result.hpp"
#include "platform/paths.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quorlen::methods::delete_file {
namespace {

constexpr const char* kSummary = "Delete one file or symbolic link. Directories are not removed.";

// An is-a-directory error that shows its own sentence instead of the system's text. Private to
// this method: to everyone else it is an OsError.
class DirectoryRefused : public OsError {
public:
    explicit DirectoryRefused(const std::string& path)
        : OsError(EISDIR, path),
          text_("Refusing to delete directory with delete_file: " + path) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Drops empty and "." components (so "link/" names the link, not its target) but keeps "..",
// which cannot be taken lexically without looking at links.
std::string tidy(const std::string& path) {
    std::string out(!path.empty() && path.front() == '/' ? 1 : 0, '/');
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') out.push_back('/');
            out.append(part);
        }
        start = end + 1;
    }
    if (out.empty()) out.push_back('.');
    return out;
}

boost::asio::awaitable<Result> handle(std::shared_ptr<DeleteFileAdapter> adapter, boost::json::object command) {
    std::string path = record::get_string(command, "path");
    auto job = [adapter, path] { adapter->delete_file(path); };
    co_await offload(std::move(job));
    const boost::json::object answer{{"ok", true}, {"path", path}};
    co_return text_result(answer);
}

}  // namespace

void DeleteFileAdapter::delete_file(const std::string& path) const {
    const std::string entry = tidy(paths::expand_user(path));
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec))) {
        throw DirectoryRefused(entry);
    }
    paths::remove_non_directory(entry);
}

const record::Record& command_record() {
    static const record::Record r =
        record::Record("PathCommand")
            .field(record::string("path").min_length(1).describe(
                "File or symbolic link to delete. A leading ~ is the user's home folder; a link itself is "
                "deleted, never its target."));
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<DeleteFileAdapter> adapter) {
    registry.add(
        "delete_file", kSummary, command_record(),
        [adapter = std::move(adapter)](boost::json::object command) { return handle(adapter, std::move(command)); },
        Annotations{{"openWorldHint", false}});
}

}  // namespace quorlen::methods::delete_file
