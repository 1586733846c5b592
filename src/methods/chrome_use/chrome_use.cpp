#include "methods/chrome_use/chrome_use.hpp"

#include "base/errors.hpp"
#include "base/offload.hpp"
#include "methods/chrome_use/command_rules.hpp"
#include "methods/chrome_use/result_rendering.hpp"

namespace quorlen::methods::chrome_use {
namespace bj = boost::json;
using record::Type;

namespace {

constexpr const char* kSummary =
    "Control existing Chrome tabs through the paired extension. Start with action=status for "
    "installation/connection; action=launch starts an isolated testing Chromium when no extension is "
    "connected. Then tabs, attach and snapshot. Input needs exact tabId, pageId and current refs or viewport "
    "screenshot coordinates. Observe after input; lost results are not replayed. Supports navigation, input, "
    "screenshots, JavaScript, console and network diagnostics.";

record::Field text(const char* name) { return record::string(name).nullable(); }
record::Field point(const char* name) { return record::number(name).nullable().minimum(0); }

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

const record::Record& command_record() {
    static const record::Record r =
        record::Record("ChromeUse")
            .field(record::string("action").one_of({"status", "launch", "tabs", "attach", "new", "release", "close",
                                                    "snapshot", "screenshot", "navigate", "click", "hover", "fill",
                                                    "type", "select", "key", "scroll", "drag", "dialog", "evaluate",
                                                    "console", "network"}))
            .field(record::boolean("headless").default_to(true).describe(
                "launch only: create a separate testing Chromium profile without a window."))
            .field(text("browserId").describe("Incarnation UUID from status; choose it when several browsers connect."))
            .field(text("tabId").describe("Exact UUID:nativeId handle from tabs/new, never a foreground fallback."))
            .field(text("pageId").describe("Top-level UUID from the current observation, required for page mutations."))
            .field(text("ref").describe("Current element reference from snapshot. New snapshots replace old frame refs."))
            .field(text("frameId"))
            .field(text("url"))
            .field(record::string("direction").one_of({"url", "back", "forward", "reload"}).default_to("url"))
            .field(text("filter"))
            .field(text("selector"))
            .field(record::string("format").one_of({"text", "dom"}).default_to("text"))
            .field(record::boolean("inspectionOnly").default_to(false))
            .field(record::integer("maxNodes").minimum(0).default_to(300).describe(
                "Snapshot node budget; zero means unlimited. Truncation is explicit."))
            .field(record::integer("maxChars").minimum(0).default_to(16000).describe(
                "Snapshot text budget; zero means unlimited."))
            .field(record::boolean("fullPage").default_to(false))
            .field(record::number("scale").exclusive_minimum(0).maximum(1).default_to(1.0))
            .field(text("screenshotId"))
            .field(point("x"))
            .field(point("y"))
            .field(text("text"))
            .field(record::array("values").items(Type::String).nullable())
            .field(text("key"))
            .field(record::integer("holdMs").minimum(0).default_to(0))
            .field(record::string("button").one_of({"left", "middle", "right"}).default_to("left"))
            .field(record::integer("clickCount").minimum(1).default_to(1))
            .field(record::number("deltaX").default_to(0.0))
            .field(record::number("deltaY").default_to(0.0))
            .field(text("toRef"))
            .field(point("toX"))
            .field(point("toY"))
            .field(record::boolean("accept").nullable())
            .field(text("expression"))
            .field(record::integer("after").minimum(0).default_to(0))
            .field(record::integer("limit").minimum(1).default_to(100))
            .field(record::boolean("clear").default_to(false))
            .field(text("requestId"))
            .field(record::boolean("body").default_to(false))
            .field(record::number("timeoutSeconds").exclusive_minimum(0).default_to(60.0).describe(
                "Request lifetime. Expired dispatched input is never replayed."))
            .rule(check_contract);
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<BrowserAdapter> adapter) {
    const Annotations hints{{"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", false},
                            {"openWorldHint", true}};
    registry.add("chrome_use", kSummary, command_record(),
                 [adapter](bj::object command) { return invoke(adapter, std::move(command)); }, hints);
}

}  // namespace quorlen::methods::chrome_use
