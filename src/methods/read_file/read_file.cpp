#include "methods/read_file/read_file.hpp"

#include "base/offload.hpp"
#include "core/result.hpp"
#include "methods/read_file/encodings.hpp"
#include "platform/paths.hpp"

#include <utility>

namespace quorlen::methods::read_file {
namespace {

constexpr const char* kSummary = "Read a local file as text or an explicitly selected encoding.";

// The shape of text_result for a string, built on the worker: the text is moved in, never copied,
// and the event loop only moves it along.
Result text_block(boost::json::string text) {
    boost::json::object block(2);  // sized up front: each growth moves the members again
    block["type"] = "text";
    block["text"] = std::move(text);
    Result result(1);
    result["content"] = boost::json::array{std::move(block)};
    return result;
}

boost::asio::awaitable<Result> handle(std::shared_ptr<ReadFileAdapter> adapter, boost::json::object command) {
    std::string path = record::get_string(command, "path");
    std::string encoding = record::get_string(command, "encoding");
    auto job = [adapter, path = std::move(path), encoding = std::move(encoding)] {
        return text_block(adapter->read_file(path, encoding));
    };
    co_return co_await offload(std::move(job));
}

}  // namespace

boost::json::string ReadFileAdapter::read_file(const std::string& path, const std::string& encoding) const {
    const std::string bytes = paths::read_file(paths::resolve(path));
    return decode_file_bytes(bytes, encoding);
}

const record::Record& command_record() {
    static const record::Record r =
        record::Record("ReadFile")
            .field(record::string("path").min_length(1).describe(
                "File to read. A leading ~ is the user's home folder; a relative path is taken against "
                "the agent's current folder."))
            .field(
                record::string("encoding")
                    .default_to("utf8")
                    .describe("Text encoding to decode with (utf8 by default; for example latin-1, cp1252, utf-16), or "
                              "base64, base64url, hex or binary to get the raw bytes in that notation."));
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<ReadFileAdapter> adapter) {
    registry.add(
        "read_file", kSummary, command_record(),
        [adapter = std::move(adapter)](boost::json::object command) { return handle(adapter, std::move(command)); },
        read_only_hints());
}

}  // namespace quorlen::methods::read_file
