// WindowsComputerAdapter: the input desktop and session numbers, the state report and readiness,
// window records, the window list and window activation.
#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "methods/computer_use/native_call.hpp"
#include "methods/computer_use/windows_adapter.hpp"

#include <algorithm>
#include <cctype>

namespace quorlen::methods::computer_use {

namespace bj = boost::json;

namespace {

constexpr std::uint32_t kDesktopReadObjects = 1;
constexpr int kUoiName = 2;
constexpr int kSwRestore = 9;
constexpr std::size_t kNameUnits = 256;

std::string narrow(const char16_t* units, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
        char32_t cp = units[i];
        // A well-formed pair becomes its code point; a lone surrogate, which UTF-8 cannot carry,
        // becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = utf8::replacement_character;
        }
        utf8::append_code_point(out, cp);
    }
    return out;
}

platform::Handle foreground(const platform::User32& u) { return try_call(u.GetForegroundWindow).value_or(0); }

}  // namespace

std::pair<bool, std::optional<std::string>> WindowsComputerAdapter::input_desktop() const {
    const platform::User32& u = natives_->user32;
    if (!u.OpenInputDesktop || !u.GetUserObjectInformationW || !u.CloseDesktop) return {false, std::nullopt};
    const auto desk = try_call(u.OpenInputDesktop, std::uint32_t{0}, false, kDesktopReadObjects);
    if (!desk || *desk == 0) return {false, std::nullopt};
    char16_t name[kNameUnits] = {};
    std::uint32_t needed = 0;
    const auto ok = try_call(u.GetUserObjectInformationW, *desk, kUoiName, static_cast<void*>(name),
                             static_cast<std::uint32_t>(sizeof(name)), &needed);
    try_call(u.CloseDesktop, *desk);
    if (!ok || !*ok) return {true, std::nullopt};
    return {true, narrow(name, kNameUnits)};
}

bj::object WindowsComputerAdapter::state() {
    const Rect v = virtual_screen(std::nullopt);
    const platform::Handle fg = foreground(natives_->user32);
    const auto cursor_report = cursor();
    const auto [available, name] = input_desktop();

    bj::value process_session = nullptr;
    bj::value console_session = nullptr;
    if (const auto& k = natives_->kernel32) {
        std::uint32_t session = 0;
        if (const auto ok = try_call(k->ProcessIdToSessionId, natives_->self_pid, &session); ok && *ok) {
            process_session = std::int64_t(session);
        }
        if (const auto active = try_call(k->WTSGetActiveConsoleSessionId)) {
            console_session = std::int64_t(static_cast<std::int32_t>(*active));
        }
    }
    bj::value locked = nullptr;
    if (name) {
        std::string lower = *name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        locked = lower != "default";
    }
    const bool is_locked = locked.is_bool() && locked.as_bool();
    const bool interactive = available && !is_locked;
    const bool input_ready = cursor_report.has_value();

    bj::object session;
    session["interactive"] = interactive;
    session["inputDesktopAvailable"] = available;
    session["inputDesktopName"] = name ? bj::value(*name) : bj::value(nullptr);
    session["locked"] = locked;
    session["processSessionId"] = process_session;
    session["activeConsoleSessionId"] = console_session;
    session["inputReady"] = input_ready;

    bj::value reason = nullptr;
    if (is_locked) {
        reason = "LOCKED";
    } else if (!available) {
        reason = "NO_INPUT_DESKTOP";
    } else if (!input_ready) {
        reason = "NO_INPUT_SURFACE";
    }
    bj::object report;
    report["action"] = "state";
    report["session"] = std::move(session);
    report["desktopReady"] = interactive && input_ready;
    report["desktopReadyReason"] = reason;
    report["cursor"] = cursor_report ? bj::value(*cursor_report) : bj::value(nullptr);
    report["foregroundWindow"] = fg != 0 ? bj::value(window_info(fg)) : bj::value(nullptr);
    report["virtualScreen"] = rect_json(v);
    report["dpi"] = dpi_state();
    report["control"] = lease_.snapshot();
    const auto last = last_screenshot();
    report["lastScreenshotId"] = last ? last->at("screenshotId") : bj::value(nullptr);
    return report;
}

bj::object WindowsComputerAdapter::require_ready() {
    bj::object report = state();
    if (!report.at("desktopReady").as_bool()) {
        const bj::value& reason = report.at("desktopReadyReason");
        const std::string word = reason.is_string() ? std::string(reason.as_string()) : std::string("UNKNOWN");
        throw MethodError("DESKTOP_NOT_READY", "The interactive Windows desktop is not ready for input (" + word +
                                                   "). Use action=wait_ready or reconnect/unlock the interactive "
                                                   "desktop and retry.");
    }
    return report;
}

bj::object WindowsComputerAdapter::wait_ready(std::int64_t duration_ms) {
    const double deadline = natives_->monotonic() + double(std::max<std::int64_t>(0, duration_ms)) / 1000.0;
    for (;;) {
        bj::object report = state();
        const bool ready = report.at("desktopReady").as_bool();
        const double left = deadline - natives_->monotonic();
        if (ready || left <= 0) {
            bj::object result;
            result["ok"] = true;
            result["action"] = "wait_ready";
            result["ready"] = ready;
            result["state"] = std::move(report);
            return result;
        }
        sleep(std::min(0.25, left));
    }
}

bj::object WindowsComputerAdapter::window_info(platform::Handle hwnd) const {
    const platform::User32& u = natives_->user32;
    std::string title;
    if (u.GetWindowTextLengthW && u.GetWindowTextW) {
        const int length = std::max(0, try_call(u.GetWindowTextLengthW, hwnd).value_or(0));
        std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
        if (try_call(u.GetWindowTextW, hwnd, buffer.data(), length + 1)) title = narrow(buffer.data(), buffer.size());
    }
    std::uint32_t pid = 0;
    try_call(u.GetWindowThreadProcessId, hwnd, &pid);
    bj::value process = nullptr;
    if (pid != 0 && natives_->process_name) {
        if (const auto name = try_call(natives_->process_name, pid).value_or(std::nullopt)) process = *name;
    }
    platform::NativeRect edges;
    const auto got_rect = try_call(u.GetWindowRect, hwnd, edges);

    bj::object w;
    w["hwnd"] = std::int64_t(hwnd);
    w["title"] = title;
    w["pid"] = pid != 0 ? bj::value(std::int64_t(pid)) : bj::value(nullptr);
    w["process"] = process;
    w["visible"] = try_call(u.IsWindowVisible, hwnd).value_or(true);
    w["foreground"] = foreground(u) == hwnd;
    if (got_rect && *got_rect) {
        const Rect r = rect_from_edges(edges);
        w["desktopBounds"] = rect_json(r);
        if (const auto last = last_screenshot()) w["screenshotBounds"] = rect_json(Mapping::of(*last).to_screenshot(r));
    }
    return w;
}

bj::object WindowsComputerAdapter::windows() {
    const platform::User32& u = natives_->user32;
    bj::array listed;
    if (natives_->windows && u.EnumWindows) {
        std::vector<platform::Handle> handles;
        const std::function<bool(platform::Handle)> visit = [&handles](platform::Handle h) {
            handles.push_back(h);
            return true;
        };
        try {
            u.EnumWindows(visit);
        } catch (const std::exception& e) {
            throw MethodError("DESKTOP_WINDOWS_FAILED", std::string("Could not enumerate windows: ") + e.what());
        }
        for (const platform::Handle h : handles) {
            bj::object w = window_info(h);
            if (w.at("visible").as_bool() && !w.at("title").as_string().empty()) listed.push_back(std::move(w));
        }
    }
    bj::object result;
    result["action"] = "windows";
    result["windows"] = std::move(listed);
    return result;
}

bj::object WindowsComputerAdapter::activate_window(platform::Handle hwnd) {
    const platform::User32& u = natives_->user32;
    if (const auto exists = try_call(u.IsWindow, hwnd); exists && !*exists) {
        throw MethodError("DESKTOP_WINDOW_NOT_FOUND", "Window " + std::to_string(hwnd) + " does not exist");
    }
    if (!u.SetForegroundWindow) {
        throw MethodError("DESKTOP_FOCUS_FAILED", "Windows SetForegroundWindow is unavailable");
    }
    try_call(u.ShowWindow, hwnd, kSwRestore);
    try_call(u.BringWindowToTop, hwnd);
    try_call(u.SetForegroundWindow, hwnd);
    sleep(0.05);
    if (foreground(u) != hwnd) {
        throw MethodError("DESKTOP_FOCUS_FAILED",
                          "Windows did not grant foreground activation. Re-observe and use a visible click if needed.");
    }
    bj::object result;
    result["ok"] = true;
    result["action"] = "activate_window";
    result["window"] = window_info(hwnd);
    result["observeNext"] = true;
    return result;
}

}  // namespace quorlen::methods::computer_use
