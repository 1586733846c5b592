#include "methods/computer_use/computer_use.hpp"

#include "base/json.hpp"
#include "base/offload.hpp"

namespace quorlen::methods::computer_use {

namespace bj = boost::json;

const char* const kSummary =
    "Control the interactive Windows desktop with a screenshot-driven closed loop. Start with action=screenshot or "
    "state. Screenshot returns a screenshotId plus virtual-desktop/monitor coordinate metadata and maps image "
    "coordinates back to physical Windows coordinates. UI-changing actions default to observeAfter=true, so a fresh "
    "screenshot is returned after the action when the desktop is renderable; set observeAfter=false for "
    "intermediate batched actions. Supports click/double-click, move, drag, horizontal/vertical scroll, Unicode "
    "typing, key chords, wait, wait_ready, window discovery/activation, and an optional control lease to prevent "
    "concurrent agents from fighting over the desktop. Use chrome_use instead for supported Chrome tabs.";

namespace {

using Check = std::optional<std::string>;

bool given(const bj::object& cmd, const char* key) {
    const auto* v = cmd.if_contains(key);
    return v != nullptr && !v->is_null();
}

const record::Record& point_record() {
    static const record::Record r = record::Record("Point").field(record::integer("x")).field(record::integer("y"));
    return r;
}

// The cross-field rules, in their order; the first broken one is reported.
Check action_rules(const bj::object& cmd) {
    const std::string action(cmd.at("action").as_string());
    const bool has_x = given(cmd, "x");
    const bool has_y = given(cmd, "y");
    if ((action == "move" || action == "click" || action == "double_click") && (!has_x || !has_y)) {
        return action + " requires x and y";
    }
    if (action == "drag" && (!given(cmd, "path") || cmd.at("path").as_array().size() < 2)) {
        return "drag requires path with at least two points";
    }
    if (action == "scroll") {
        if (has_x != has_y) return "scroll x and y must be supplied together";
        if (cmd.at("deltaX").as_int64() == 0 && cmd.at("deltaY").as_int64() == 0) {
            return "scroll requires non-zero deltaX or deltaY";
        }
    }
    if (action == "type" && !given(cmd, "text")) return "type requires text";
    if (action == "keypress" && (!given(cmd, "keys") || cmd.at("keys").as_array().empty())) {
        return "keypress requires at least one key";
    }
    if (action == "activate_window" && !given(cmd, "hwnd")) return "activate_window requires hwnd";
    if (action == "control") {
        if (!given(cmd, "controlAction")) return "control requires controlAction";
        const std::string op(cmd.at("controlAction").as_string());
        if ((op == "pause" || op == "renew" || op == "resume" || op == "release") && !given(cmd, "leaseId")) {
            return "control " + op + " requires leaseId";
        }
    }
    // Applies whatever the action, even one that ignores its coordinates.
    if (cmd.at("coordinateSpace") == "screenshot") {
        bool negative = has_x && has_y && (cmd.at("x").as_int64() < 0 || cmd.at("y").as_int64() < 0);
        if (given(cmd, "path")) {
            for (const bj::value& p : cmd.at("path").as_array()) {
                negative = negative || p.at("x").as_int64() < 0 || p.at("y").as_int64() < 0;
            }
        }
        if (negative) return "screenshot coordinates cannot be negative";
    }
    return std::nullopt;
}

boost::asio::awaitable<Result> handle(std::shared_ptr<ComputerAdapter> adapter, bj::object command) {
    auto work = [adapter = std::move(adapter), command = std::move(command)] { return adapter->execute(command); };
    bj::object outcome = co_await offload(std::move(work));
    co_return render(std::move(outcome));
}

}  // namespace

const record::Record& command_record() {
    static const record::Record r =
        record::Record("Command")
            .field(record::string("action").one_of({"state", "screenshot", "click", "double_click", "move", "drag",
                                                    "scroll", "type", "keypress", "wait", "wait_ready", "windows",
                                                    "activate_window", "control"}))
            .field(record::integer("x").nullable())
            .field(record::integer("y").nullable())
            .field(record::string("button").one_of({"left", "right", "middle"}).default_to("left"))
            .field(record::integer("clickCount").range(1, 3).default_to(1))
            .field(record::array("modifiers").items(record::Type::String).default_to(bj::array{}))
            .field(record::array("path").items(point_record()).nullable())
            .field(record::integer("deltaX").default_to(0))
            .field(record::integer("deltaY").default_to(0))
            .field(record::string("text").nullable())
            .field(record::array("keys").items(record::Type::String).nullable())
            .field(record::integer("durationMs")
                       .nullable()
                       .range(0, 60000)
                       .describe("Duration for move/drag/wait, or the maximum wait_ready polling time."))
            .field(record::integer("hwnd").nullable())
            .field(record::string("coordinateSpace").one_of({"screenshot", "desktop"}).default_to("screenshot"))
            .field(record::string("screenshotId").nullable())
            .field(record::boolean("observeAfter")
                       .default_to(true)
                       .describe("For UI-changing and wait actions, return a fresh screenshot in the same result. "
                                 "Set false for intermediate actions in a known batch and keep true on the last "
                                 "action."))
            .field(record::integer("observeDelayMs")
                       .range(0, 5000)
                       .default_to(150)
                       .describe("Delay after a UI-changing action before the automatic observation screenshot."))
            .field(record::string("leaseId").nullable().min_length(8).max_length(128).describe(
                "Optional desktop control lease returned by control/acquire."))
            .field(record::string("controlAction")
                       .nullable()
                       .one_of({"status", "acquire", "renew", "pause", "resume", "release"})
                       .describe("control action: status, acquire, renew, pause, resume, or release."))
            .field(record::integer("leaseTtlMs")
                       .range(1000, 300000)
                       .default_to(60000)
                       .describe("Lease lifetime for control/acquire or control/renew; owner input automatically "
                                 "refreshes it."))
            .rule(action_rules);
    return r;
}

Result render(bj::object adapter_result) {
    if (adapter_result.at("kind") != "image") return text_result(adapter_result.at("value"));
    bj::object& metadata = adapter_result.at("metadata").as_object();
    bj::object image;
    image["type"] = "image";
    image["data"] = std::move(adapter_result.at("data"));
    image["mimeType"] = "image/png";
    bj::object text;
    text["type"] = "text";
    text["text"] = json::pretty(metadata);
    Result result;
    bj::array content;
    content.push_back(std::move(image));
    content.push_back(std::move(text));
    result["content"] = std::move(content);
    result["structuredContent"] = std::move(metadata);
    return result;
}

void register_method(MethodRegistry& registry, std::shared_ptr<ComputerAdapter> adapter) {
    registry.add("computer_use", kSummary, command_record(),
                 [adapter = std::move(adapter)](bj::object command) { return handle(adapter, std::move(command)); });
}

}  // namespace quorlen::methods::computer_use
