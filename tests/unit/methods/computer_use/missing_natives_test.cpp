// Every native function missing, or failing, at the moment of use: each action either succeeds
// with its fallback or fails with a MethodError of its contract; nothing else escapes.
#include "fake_desktop.hpp"

#include "base/errors.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorlen::testing {
namespace {

using platform::User32;

// Clears one entry, or makes it throw as a failing call does.
struct Entry {
    const char* name;
    std::function<void(User32&, bool fail)> change;
};

template <class F>
Entry entry(const char* name, F User32::*member) {
    return Entry{name, [member](User32& u, bool fail) {
                     if (!fail) {
                         u.*member = nullptr;
                         return;
                     }
                     u.*member = [](auto&&...) -> typename F::result_type { throw std::runtime_error("call failed"); };
                 }};
}

const std::vector<Entry>& entries() {
    static const std::vector<Entry> all = {
        entry("GetSystemMetrics", &User32::GetSystemMetrics),
        entry("EnumDisplayMonitors", &User32::EnumDisplayMonitors),
        entry("GetMonitorInfoW", &User32::GetMonitorInfoW),
        entry("IsProcessDPIAware", &User32::IsProcessDPIAware),
        entry("GetCursorPos", &User32::GetCursorPos),
        entry("SetCursorPos", &User32::SetCursorPos),
        entry("SendInput", &User32::SendInput),
        entry("mouse_event", &User32::mouse_event),
        entry("VkKeyScanW", &User32::VkKeyScanW),
        entry("GetForegroundWindow", &User32::GetForegroundWindow),
        entry("SetForegroundWindow", &User32::SetForegroundWindow),
        entry("ShowWindow", &User32::ShowWindow),
        entry("BringWindowToTop", &User32::BringWindowToTop),
        entry("IsWindow", &User32::IsWindow),
        entry("EnumWindows", &User32::EnumWindows),
        entry("GetWindowTextLengthW", &User32::GetWindowTextLengthW),
        entry("GetWindowTextW", &User32::GetWindowTextW),
        entry("GetWindowRect", &User32::GetWindowRect),
        entry("IsWindowVisible", &User32::IsWindowVisible),
        entry("GetWindowThreadProcessId", &User32::GetWindowThreadProcessId),
        entry("OpenInputDesktop", &User32::OpenInputDesktop),
        entry("GetUserObjectInformationW", &User32::GetUserObjectInformationW),
        entry("CloseDesktop", &User32::CloseDesktop),
    };
    return all;
}

const std::vector<std::string> kCommands = {
    R"({"action": "state"})",
    R"({"action": "screenshot"})",
    R"({"action": "windows"})",
    R"({"action": "click", "x": 3, "y": 3, "modifiers": ["shift"]})",
    R"({"action": "move", "x": 3, "y": 3, "durationMs": 50})",
    R"({"action": "drag", "path": [{"x": 1, "y": 1}, {"x": 2, "y": 2}], "durationMs": 0})",
    R"({"action": "scroll", "deltaY": 120, "x": 3, "y": 3})",
    R"({"action": "type", "text": "A\u00e9"})",
    R"({"action": "keypress", "keys": ["ctrl", "a"]})",
    R"({"action": "wait", "durationMs": 0})",
    R"({"action": "wait_ready", "durationMs": 0})",
    R"({"action": "activate_window", "hwnd": 101})",
    R"({"action": "control", "controlAction": "status"})",
};

TEST(ComputerUseMissingNatives, EveryActionAnswersWithoutCrashing) {
    for (const bool fail : {false, true}) {
        for (const Entry& e : entries()) {
            FakeSetup f;
            f.desktop.image = std::pair<int, int>{200, 80};  // small captures: this runs many
            f.run(R"({"action": "screenshot"})");            // so screenshot coordinates resolve
            e.change(f.natives->user32, fail);
            for (const std::string& c : kCommands) {
                SCOPED_TRACE(std::string(e.name) + (fail ? " failing: " : " missing: ") + c);
                try {
                    f.run(c);
                } catch (const MethodError&) {
                    // an answer of the contract
                } catch (const std::exception& other) {
                    ADD_FAILURE() << "escaped: " << other.what();
                }
            }
        }
    }
    // Without kernel32, the capture or the process lookup the same holds.
    FakeSetup f;
    f.desktop.image = std::pair<int, int>{200, 80};
    f.natives->kernel32.reset();
    f.natives->grab = nullptr;
    f.natives->process_name = nullptr;
    for (const std::string& c : kCommands) {
        SCOPED_TRACE(c);
        try {
            f.run(c);
        } catch (const MethodError&) {
        } catch (const std::exception& other) {
            ADD_FAILURE() << "escaped: " << other.what();
        }
    }
}

}  // namespace
}  // namespace quorlen::testing
