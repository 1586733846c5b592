#include "methods/chrome_use/chrome_use.hpp"

#include "base/errors.hpp"
#include "base/offload.hpp"
#include "methods/chrome_use/result_rendering.hpp"

namespace quorlen::methods::chrome_use {
namespace bj = boost::json;

namespace {

constexpr const char* kSummary =
    "Control existing Chrome tabs through the paired extension. Start with action=status for "
    "installation/connection; action=launch starts an isolated testing Chromium when no extension is "
    "connected. Then tabs, attach and snapshot. Input needs exact tabId, pageId and current refs or viewport "
    "screenshot coordinates. Observe after input; lost results are not replayed. Supports navigation, input, "
    "screenshots, JavaScript, console and network diagnostics.";

// The command as the bridge carries it: defaults kept, null fields left out.
bj::object without_nulls(const bj::object& command) {
    bj::object out;
    for (const auto& field : command) {
        if (!field.value().is_null()) out.emplace(field.key(), field.value());
    }
    return out;
}

std::string error_text(const bj::object& error, const char* key, const char* fallback) {
    const auto* v = error.if_contains(key);
    return v && v->is_string() && !v->get_string().empty() ? std::string(v->get_string()) : fallback;
}

boost::asio::awaitable<Result> invoke(std::shared_ptr<BrowserAdapter> adapter, bj::object command) {
    auto args = without_nulls(command);
    bj::object outcome = co_await adapter->execute_async(std::move(args));
    if (const auto* error = outcome.if_contains("error")) {
        const bj::object empty;
        const bj::object& fields = error->is_object() ? error->get_object() : empty;
        throw MethodError(error_text(fields, "code", "BROWSER_ERROR"),
                          error_text(fields, "message", "Browser operation failed"));
    }
    auto folder = adapter->results_dir();
    auto render = [outcome = std::move(outcome), folder] { return render_result(outcome, folder); };
    co_return co_await offload(std::move(render));
}

}  // namespace

void register_method(MethodRegistry& registry, std::shared_ptr<BrowserAdapter> adapter) {
    const Annotations hints{
        {"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", false}, {"openWorldHint", true}};
    registry.add(
        "chrome_use", kSummary, command_record(),
        [adapter](bj::object command) { return invoke(adapter, std::move(command)); }, hints);
}

}  // namespace quorlen::methods::chrome_use
