// WindowsComputerAdapter: the dispatcher, with its locks, lease and readiness checks, and the
// observation step that ends each UI-changing action with a fresh screenshot.
#include "methods/computer_use/windows_adapter.hpp"

#include "base/errors.hpp"
#include "core/record.hpp"

namespace quorlen::methods::computer_use {

namespace bj = boost::json;

namespace {

bj::object json_result(bj::object value) {
    bj::object r;
    r["kind"] = "json";
    r["value"] = std::move(value);
    return r;
}

bj::object image_result(bj::object shot) {
    bj::object r;
    r["kind"] = "image";
    r["data"] = std::move(shot.at("data"));
    r["mimeType"] = std::move(shot.at("mimeType"));
    r["metadata"] = std::move(shot.at("metadata"));
    return r;
}

std::vector<std::string> strings(const bj::value& v) {
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const bj::value& item : v.as_array()) out.emplace_back(item.as_string());
    }
    return out;
}

bj::object input_result(const std::string& action, bool observe_after) {
    bj::object r;
    r["ok"] = true;
    r["action"] = action;
    r["observeNext"] = !observe_after;
    return r;
}

}  // namespace

bj::object UnsupportedComputerAdapter::execute(const bj::object&) {
    throw MethodError("UNSUPPORTED_PLATFORM", "Computer use currently supports Windows only");
}

bj::object WindowsComputerAdapter::finish_action(bj::object result, const bj::object& command) {
    if (!record::get_bool(command, "observeAfter")) return json_result(std::move(result));
    sleep(double(record::get_int(command, "observeDelayMs")) / 1000.0);
    bj::object shot;
    try {
        shot = screenshot_locked();
    } catch (const MethodError& e) {
        // The action has taken effect; a failed look afterwards is reported, never an error.
        result["observeAfter"] = true;
        result["observeNext"] = true;
        bj::object error;
        error["code"] = e.code();
        error["message"] = e.what();
        bj::object observation;
        observation["ok"] = false;
        observation["error"] = std::move(error);
        result["observation"] = std::move(observation);
        return json_result(std::move(result));
    }
    bj::object& metadata = shot.at("metadata").as_object();
    metadata["performedAction"] = result.at("action");
    metadata["actionResult"] = std::move(result);
    metadata["observeAfter"] = true;
    return image_result(std::move(shot));
}

bj::object WindowsComputerAdapter::execute(const bj::object& command) {
    const std::string action = record::get_string(command, "action");
    if (action == "state") return json_result(state());
    if (action == "windows") return json_result(windows());
    if (action == "control") {
        const auto operation = record::opt_string(command, "controlAction").value_or("status");
        return json_result(lease_.control(operation, record::opt_string(command, "leaseId"),
                                          record::opt_int(command, "leaseTtlMs").value_or(60000)));
    }
    if (action == "wait_ready") {
        // Polling leaves the desktop to others; only the observation takes the action lock.
        bj::object result = wait_ready(record::opt_int(command, "durationMs").value_or(30000));
        if (result.at("ready").as_bool() && record::get_bool(command, "observeAfter")) {
            std::lock_guard lock(action_mutex_);
            return finish_action(std::move(result), command);
        }
        return json_result(std::move(result));
    }

    std::lock_guard lock(action_mutex_);
    if (action == "screenshot") return image_result(screenshot_locked());
    if (action == "wait") {
        const std::int64_t ms = record::opt_int(command, "durationMs").value_or(1000);
        sleep(double(ms) / 1000.0);
        bj::object result;
        result["ok"] = true;
        result["action"] = "wait";
        result["waitedMs"] = ms;
        return finish_action(std::move(result), command);
    }

    lease_.check(record::opt_string(command, "leaseId"));
    require_ready();
    if (action == "activate_window") {
        return finish_action(activate_window(record::get_int(command, "hwnd")), command);
    }
    const bool observe_after = record::get_bool(command, "observeAfter");
    const auto space = record::get_string(command, "coordinateSpace");
    const auto shot_id = record::opt_string(command, "screenshotId");
    const auto button = record::get_string(command, "button");
    const auto modifiers = strings(command.at("modifiers"));
    const auto x = record::opt_int(command, "x");
    const auto y = record::opt_int(command, "y");
    if (action == "type") {
        type_text(record::get_string(command, "text"));
    } else if (action == "keypress") {
        keypress(strings(command.at("keys")));
    } else if (action == "click" || action == "double_click") {
        const std::int64_t count = action == "click" ? record::get_int(command, "clickCount") : 2;
        click(x.value(), y.value(), button, count, modifiers, space, shot_id);
    } else if (action == "move") {
        move(x.value(), y.value(), record::opt_int(command, "durationMs").value_or(0), space, shot_id);
    } else if (action == "drag") {
        std::vector<std::pair<std::int64_t, std::int64_t>> path;
        for (const bj::value& p : command.at("path").as_array()) {
            path.emplace_back(p.at("x").as_int64(), p.at("y").as_int64());
        }
        drag(path, button, record::opt_int(command, "durationMs").value_or(500), modifiers, space, shot_id);
    } else if (action == "scroll") {
        std::optional<std::pair<std::int64_t, std::int64_t>> at;
        if (x && y) at.emplace(*x, *y);
        scroll(record::get_int(command, "deltaX"), record::get_int(command, "deltaY"), at, modifiers, space, shot_id);
    } else {
        throw MethodError("INVALID_COMMAND", "Unknown computer_use action: " + action);
    }
    return finish_action(input_result(action, observe_after), command);
}

}  // namespace quorlen::methods::computer_use
