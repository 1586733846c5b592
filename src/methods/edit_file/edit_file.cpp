#include "methods/edit_file/edit_file.hpp"

#include "base/errors.hpp"
#include "base/offload.hpp"
#include "base/text.hpp"
#include "core/result.hpp"
#include "platform/paths.hpp"

#include <cstdint>
#include <utility>

namespace quorlen::methods::edit_file {
namespace {

constexpr const char* kSummary =
    "Replace exact text in a UTF-8 file; refuses ambiguous matches unless replaceAll is true.";

boost::asio::awaitable<Result> handle(std::shared_ptr<EditFileAdapter> adapter, boost::json::object command) {
    std::string path = record::get_string(command, "path");
    std::string old_text = record::get_string(command, "oldText");
    std::string new_text = record::get_string(command, "newText");
    const bool replace_all = record::get_bool(command, "replaceAll");
    auto job = [adapter, path = std::move(path), old_text = std::move(old_text), new_text = std::move(new_text),
                replace_all] { return adapter->edit_file(path, old_text, new_text, replace_all); };
    boost::json::object outcome = co_await offload(std::move(job));
    co_return text_result(outcome);
}

}  // namespace

EditOutcome replace_text(std::string_view text, std::string_view old_text, std::string_view new_text,
                         bool replace_all) {
    if (old_text.empty()) throw MethodError("INVALID_EDIT", "old_text must not be empty");
    // Both sides are valid UTF-8, so a byte match always starts and ends on character boundaries.
    std::size_t count = 0;
    for (std::size_t at = text.find(old_text); at != std::string_view::npos;
         at = text.find(old_text, at + old_text.size())) {
        ++count;
    }
    if (count == 0) throw MethodError("TEXT_NOT_FOUND", "old_text was not found");
    if (count > 1 && !replace_all) {
        throw MethodError("AMBIGUOUS_EDIT", "old_text matched " + std::to_string(count) +
                                                " times; set replace_all=true or use a more specific match");
    }
    EditOutcome outcome{{}, count};
    outcome.text.reserve(text.size() + count * new_text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(old_text); at != std::string_view::npos; at = text.find(old_text, from)) {
        outcome.text.append(text.substr(from, at - from)).append(new_text);
        from = at + old_text.size();
    }
    outcome.text.append(text.substr(from));
    return outcome;
}

boost::json::object EditFileAdapter::edit_file(const std::string& path, const std::string& old_text,
                                               const std::string& new_text, bool replace_all) const {
    if (old_text.empty()) throw MethodError("INVALID_EDIT", "old_text must not be empty");
    const auto target = paths::resolve(path);
    const std::string current = paths::read_file(target);
    text::require_utf8(current);
    text::require_utf8(new_text);
    const EditOutcome edited = replace_text(current, old_text, new_text, replace_all);
    paths::write_file(target, edited.text);
    const auto count = static_cast<std::int64_t>(replace_all ? edited.replacements : 1);
    return {{"replacements", count}};
}

const record::Record& command_record() {
    static const record::Record r =
        record::Record("EditFile")
            .field(record::string("path").min_length(1).describe(
                "File to edit. A leading ~ is the user's home folder; a relative path is taken against "
                "the agent's current folder."))
            .field(record::string("oldText").min_length(1).describe(
                "Exact text to find (no normalisation of line ends, white space or case)."))
            .field(record::string("newText").describe("Replacement text; may be empty."))
            .field(record::boolean("replaceAll")
                       .default_to(false)
                       .describe("Replace every occurrence instead of requiring exactly one."));
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<EditFileAdapter> adapter) {
    registry.add(
        "edit_file", kSummary, command_record(),
        [adapter = std::move(adapter)](boost::json::object command) { return handle(adapter, std::move(command)); },
        Annotations{{"openWorldHint", false}});
}

}  // namespace quorlen::methods::edit_file
