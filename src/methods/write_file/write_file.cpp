#include "methods/write_file/write_file.hpp"

#include "base/errors.hpp"
#include "base/offload.hpp"
#include "base/text.hpp"
#include "core/result.hpp"
#include "platform/paths.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace quorlen::methods::write_file {
namespace {

constexpr const char* kSummary = "Write UTF-8 text, replacing a file and optionally creating parent directories.";

boost::asio::awaitable<Result> handle(std::shared_ptr<WriteFileAdapter> adapter, boost::json::object command) {
    std::string path = record::get_string(command, "path");
    std::string content = record::get_string(command, "content");
    const bool create_parents = record::get_bool(command, "createParents");
    auto job = [adapter, path, content = std::move(content), create_parents] {
        adapter->write_file(path, content, create_parents);
    };
    co_await offload(std::move(job));
    // The path as the command spelled it, not the normalised one.
    const boost::json::object answer{{"ok", true}, {"path", path}};
    co_return text_result(answer);
}

}  // namespace

void WriteFileAdapter::write_file(const std::string& path, const std::string& content, bool create_parents) const {
    const std::filesystem::path target = paths::resolve(path);
    text::require_utf8(content);
    if (create_parents) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) throw OsError(ec, target.parent_path().string());
    }
    paths::write_file(target, content);
}

const record::Record& command_record() {
    static const record::Record r =
        record::Record("WriteFile")
            .field(record::string("path").min_length(1).describe(
                "File to write. A leading ~ is the user's home folder; a relative path is taken against "
                "the agent's current folder."))
            .field(record::string("content").describe("The complete new content, written as UTF-8; may be empty."))
            .field(record::boolean("createParents")
                       .default_to(true)
                       .describe("Create the parent folder and any missing ancestors first."));
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<WriteFileAdapter> adapter) {
    registry.add(
        "write_file", kSummary, command_record(),
        [adapter = std::move(adapter)](boost::json::object command) { return handle(adapter, std::move(command)); },
        Annotations{{"idempotentHint", true}, {"openWorldHint", false}});
}

}  // namespace quorlen::methods::write_file
