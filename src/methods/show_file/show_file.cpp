#include "methods/show_file/show_file.hpp"

#include "base/offload.hpp"

#include <string>
#include <utility>

namespace quorlen::methods::show_file {

const char* const kDescription =
    "Deliver a local file without modifying it. Images use standard MCP ImageContent (no HTML viewer); general "
    "files use downloadable resource links on HTTP, embedded resources on stdio. HTTP links are expiring snapshots "
    "with SHA-256. Set inline=false for link-only delivery. The client controls rendering; this does not guarantee "
    "a ChatGPT native attachment. When the host is ChatGPT Web and the user asks to see or display an image, a "
    "successful show_file call is not by itself proof that the image is visible to the user. First call show_file "
    "with inline=true. If the returned ImageContent is not visibly rendered in the conversation, do not claim "
    "success and do not stop at a Markdown or signed external URL. Use the returned image bytes or downloadUrl to "
    "place a copy in the ChatGPT runtime's user-visible file area (typically /mnt/data when available), then render "
    "or attach that local file with an available user-visible image/artifact tool such as python_user_visible. "
    "Only report success after the final conversation contains a user-visible image or attachment. Do not claim "
    "success merely because the model can inspect the ImageContent.";

const record::Record& command_record() {
    static const record::Record r =
        record::Record("ShowFile")
            .field(record::string("path").min_length(1).describe("Local file to deliver; ~ is expanded."))
            .field(record::boolean("inline").default_to(true).describe(
                "Include image or audio bytes (and, on stdio, other files) in the result; false for link-only "
                "delivery."));
    return r;
}

namespace {

// A free coroutine with its parameters by value: nothing it uses lives in a lambda's captures.
boost::asio::awaitable<Result> deliver(std::shared_ptr<FileDelivery> delivery, boost::json::object command) {
    auto work = [delivery = std::move(delivery), path = record::get_string(command, "path"),
                 inline_content = record::get_bool(command, "inline")] {
        return delivery->result(path, inline_content);
    };
    co_return co_await offload(std::move(work));
}

}  // namespace

void register_method(MethodRegistry& registry, std::shared_ptr<FileDelivery> delivery) {
    Annotations hints = read_only_hints();
    hints["idempotentHint"] = false;
    registry.add(
        "show_file", kDescription, command_record(),
        [delivery = std::move(delivery)](boost::json::object command) { return deliver(delivery, std::move(command)); },
        hints);
}

}  // namespace quorlen::methods::show_file
