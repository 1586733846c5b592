#include "methods/chrome_use/chrome_use.hpp"

#include "methods/chrome_use/command_rules.hpp"

namespace quorlen::methods::chrome_use {
using record::Type;

namespace {

record::Field text(const char* name) { return record::string(name).nullable(); }
record::Field point(const char* name) { return record::number(name).nullable().minimum(0); }

}  // namespace

const record::Record& command_record() {
    static const record::Record r =
        record::Record("ChromeUse")
            .field(record::string("action").one_of({"status", "launch",   "tabs",       "attach",   "new",    "release",
                                                    "close",  "snapshot", "screenshot", "navigate", "click",  "hover",
                                                    "fill",   "type",     "select",     "key",      "scroll", "drag",
                                                    "dialog", "evaluate", "console",    "network"}))
            .field(record::boolean("headless")
                       .default_to(true)
                       .describe("launch only: create a separate testing Chromium profile without a window."))
            .field(text("browserId").describe("Incarnation UUID from status; choose it when several browsers connect."))
            .field(text("tabId").describe("Exact UUID:nativeId handle from tabs/new, never a foreground fallback."))
            .field(text("pageId").describe("Top-level UUID from the current observation, required for page mutations."))
            .field(
                text("ref").describe("Current element reference from snapshot. New snapshots replace old frame refs."))
            .field(text("frameId"))
            .field(text("url"))
            .field(record::string("direction").one_of({"url", "back", "forward", "reload"}).default_to("url"))
            .field(text("filter"))
            .field(text("selector"))
            .field(record::string("format").one_of({"text", "dom"}).default_to("text"))
            .field(record::boolean("inspectionOnly").default_to(false))
            .field(record::integer("maxNodes")
                       .minimum(0)
                       .default_to(300)
                       .describe("Snapshot node budget; zero means unlimited. Truncation is explicit."))
            .field(record::integer("maxChars")
                       .minimum(0)
                       .default_to(16000)
                       .describe("Snapshot text budget; zero means unlimited."))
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
            .field(record::number("timeoutSeconds")
                       .exclusive_minimum(0)
                       .default_to(60.0)
                       .describe("Request lifetime. Expired dispatched input is never replayed."))
            .rule(check_contract);
    return r;
}

}  // namespace quorlen::methods::chrome_use
