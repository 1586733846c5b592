// Session state, readiness, windows and the observation step, against the fake desktop.
#include "fake_desktop.hpp"

#include "base/errors.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;

const std::string kNotReady =
    "DESKTOP_NOT_READY: The interactive Windows desktop is not ready for input (LOCKED). Use action=wait_ready or "
    "reconnect/unlock the interactive desktop and retry.";

TEST(ComputerUseSession, StateReportsTheDesktop) {
    FakeSetup f;
    f.desktop.console_session = 0xFFFFFFFF;  // no session attached to the console
    const bj::object s = f.run(R"({"action": "state"})").at("value").as_object();
    EXPECT_EQ(keys_of(s),
              (std::vector<std::string>{"action", "session", "desktopReady", "desktopReadyReason", "cursor",
                                        "foregroundWindow", "virtualScreen", "dpi", "control", "lastScreenshotId"}));
    EXPECT_EQ(s.at("session"), bj::parse(R"({"interactive": true, "inputDesktopAvailable": true,
        "inputDesktopName": "Default", "locked": false, "processSessionId": 1, "activeConsoleSessionId": -1,
        "inputReady": true})"));
    EXPECT_EQ(s.at("desktopReady"), true);
    EXPECT_EQ(s.at("desktopReadyReason"), nullptr);
    EXPECT_EQ(s.at("cursor"), bj::parse(R"({"x": 5, "y": 5})"));
    EXPECT_EQ(s.at("foregroundWindow"), bj::parse(R"({"hwnd": 101, "title": "Editor", "pid": 300,
        "process": "notepad.exe", "visible": true, "foreground": true,
        "desktopBounds": {"x": 10, "y": 20, "width": 600, "height": 400}})"));
    EXPECT_EQ(s.at("virtualScreen"), bj::parse(R"({"x": -1000, "y": 0, "width": 2000, "height": 800})"));
    EXPECT_EQ(s.at("control"), bj::parse(R"({"held": false, "paused": false, "expiresInMs": 0})"));
    EXPECT_EQ(s.at("lastScreenshotId"), nullptr);

    // After a half-size screenshot the cursor and the window also read in image pixels.
    f.desktop.image = std::pair<int, int>{1000, 400};
    f.run(R"({"action": "screenshot"})");
    const bj::object after = f.run(R"({"action": "state"})").at("value").as_object();
    EXPECT_EQ(after.at("cursor"), bj::parse(R"({"x": 5, "y": 5, "screenshotX": 502, "screenshotY": 2})"));
    EXPECT_EQ(after.at("foregroundWindow").at("screenshotBounds"),
              bj::parse(R"({"x": 505, "y": 10, "width": 300, "height": 200})"));
    // Without kernel32 the session numbers are null.
    f.natives->kernel32.reset();
    const bj::object without = f.run(R"({"action": "state"})").at("value").at("session").as_object();
    EXPECT_EQ(without.at("processSessionId"), nullptr);
    EXPECT_EQ(without.at("activeConsoleSessionId"), nullptr);
}

TEST(ComputerUseSession, ReadinessNamesItsReason) {
    struct Case {
        const char* name;
        std::function<void(FakeSetup&)> setup;
        const char* reason;
        bj::value locked;
        bool available;
    };
    const std::vector<Case> cases = {
        {"lock screen", [](FakeSetup& f) { f.desktop.input_desktop_name = "Winlogon"; }, "LOCKED", true, true},
        {"no input desktop", [](FakeSetup& f) { f.desktop.input_desktop_opens = false; }, "NO_INPUT_DESKTOP", nullptr,
         false},
        {"desktop functions missing", [](FakeSetup& f) { f.natives->user32.CloseDesktop = nullptr; },
         "NO_INPUT_DESKTOP", nullptr, false},
        {"name unreadable, no cursor",
         [](FakeSetup& f) {
             f.desktop.input_desktop_name.reset();
             f.desktop.cursor.reset();
         },
         "NO_INPUT_SURFACE", nullptr, true},
    };
    for (const Case& c : cases) {
        FakeSetup f;
        c.setup(f);
        const bj::object s = f.run(R"({"action": "state"})").at("value").as_object();
        EXPECT_EQ(s.at("desktopReady"), false) << c.name;
        EXPECT_EQ(s.at("desktopReadyReason"), c.reason) << c.name;
        EXPECT_EQ(s.at("session").at("locked"), c.locked) << c.name;
        EXPECT_EQ(s.at("session").at("inputDesktopAvailable"), c.available) << c.name;
        const std::string failure = f.failure(R"({"action": "type", "text": "x"})");
        EXPECT_NE(failure.find(std::string("(") + c.reason + ")"), std::string::npos) << c.name << failure;
        EXPECT_TRUE(f.desktop.take_log().empty()) << c.name;
    }
    FakeSetup f;
    f.desktop.input_desktop_name = "Winlogon";
    for (const char* input :
         {R"({"action": "keypress", "keys": ["a"]})", R"({"action": "activate_window", "hwnd": 101})",
          R"({"action": "scroll", "deltaY": 1})"}) {
        EXPECT_EQ(f.failure(input), kNotReady) << input;
    }
}

TEST(ComputerUseSession, WaitReadyPollsUntilReadyOrTheDeadline) {
    FakeSetup f;
    f.desktop.input_desktop_name = "Winlogon";
    bj::object r = f.run(R"({"action": "wait_ready", "durationMs": 0})").at("value").as_object();
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"ok", "action", "ready", "state"}));
    EXPECT_EQ(r.at("ready"), false);
    EXPECT_TRUE(f.desktop.take_log().empty());  // one report, no sleep

    r = f.run(R"({"action": "wait_ready", "durationMs": 600})").at("value").as_object();
    EXPECT_EQ(f.desktop.take_log(), (std::vector<std::string>{"sleep 0.25", "sleep 0.25", "sleep 0.1"}));

    // Unlocked after the first poll: ready, and observed.
    int polls = 0;
    auto open = f.natives->user32.OpenInputDesktop;
    f.natives->user32.OpenInputDesktop = [&, open](std::uint32_t a, bool b, std::uint32_t c) {
        if (++polls == 2) f.desktop.input_desktop_name = "Default";
        return open(a, b, c);
    };
    const bj::object observed = f.run(R"({"action": "wait_ready", "observeDelayMs": 0})");
    ASSERT_EQ(observed.at("kind"), "image");
    const bj::object& m = observed.at("metadata").as_object();
    EXPECT_EQ(m.at("performedAction"), "wait_ready");
    EXPECT_EQ(m.at("actionResult").at("ready"), true);
    EXPECT_EQ(m.at("actionResult").at("state").at("action"), "state");
    EXPECT_EQ(m.at("observeAfter"), true);
}

TEST(ComputerUseSession, WindowsListsVisibleTitledOnes) {
    FakeSetup f;
    f.desktop.windows.push_back(FakeWindow{102, "", NativeRect{}, 300});
    f.desktop.windows.push_back(FakeWindow{103, "Hidden", NativeRect{}, 301, false});
    f.desktop.windows.push_back(
        FakeWindow{104, "Caf\xC3\xA9 \xF0\x9F\x98\x80", NativeRect{0, 0, 5, 5}, 302, true, std::nullopt});
    f.desktop.windows.push_back(FakeWindow{105, "No process", NativeRect{0, 0, -5, 5}, 0});
    const bj::object r = f.run(R"({"action": "windows"})").at("value").as_object();
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"action", "windows"}));
    const bj::array& w = r.at("windows").as_array();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].at("hwnd"), 101);
    EXPECT_EQ(w[1], bj::parse(R"({"hwnd": 104, "title": "Café 😀", "pid": 302, "process": null, "visible": true,
        "foreground": false, "desktopBounds": {"x": 0, "y": 0, "width": 5, "height": 5}})"));
    EXPECT_EQ(w[2].at("pid"), nullptr);
    EXPECT_EQ(w[2].at("desktopBounds").at("width"), 0);

    f.natives->user32.EnumWindows = [](const auto&) -> bool { throw OsError(5); };
    EXPECT_EQ(f.failure(R"({"action": "windows"})").substr(0, 53),
              "DESKTOP_WINDOWS_FAILED: Could not enumerate windows: ");
    f.natives->windows = false;  // the steps that only run on Windows
    EXPECT_EQ(f.run(R"({"action": "windows"})").at("value").at("windows"), bj::array{});
}

TEST(ComputerUseSession, ActivationChecksTheForeground) {
    FakeSetup f;
    f.desktop.windows.push_back(FakeWindow{202, "Mail", NativeRect{0, 0, 100, 100}, 500});
    const bj::object ok = f.run(R"({"action": "activate_window", "hwnd": 202, "observeAfter": false})");
    EXPECT_EQ(ok.at("value").at("window").at("foreground"), true);
    EXPECT_EQ(ok.at("value").at("observeNext"), true);
    EXPECT_EQ(f.desktop.take_log(), (std::vector<std::string>{"sleep 0.05"}));

    EXPECT_EQ(f.failure(R"({"action": "activate_window", "hwnd": 999})"),
              "DESKTOP_WINDOW_NOT_FOUND: Window 999 does not exist");
    f.desktop.grants_foreground = false;
    EXPECT_EQ(f.failure(R"({"action": "activate_window", "hwnd": 101})"),
              "DESKTOP_FOCUS_FAILED: Windows did not grant foreground activation. Re-observe and use a visible click "
              "if needed.");
    f.natives->user32.SetForegroundWindow = nullptr;
    EXPECT_EQ(f.failure(R"({"action": "activate_window", "hwnd": 101})"),
              "DESKTOP_FOCUS_FAILED: Windows SetForegroundWindow is unavailable");
    // Without IsWindow the handle is not checked first.
    f.natives->user32.IsWindow = nullptr;
    EXPECT_EQ(f.failure(R"({"action": "activate_window", "hwnd": 999})"),
              "DESKTOP_FOCUS_FAILED: Windows SetForegroundWindow is unavailable");
}

TEST(ComputerUseSession, ObservationEndsEachUiChange) {
    FakeSetup f;
    f.run(R"({"action": "screenshot"})");
    EXPECT_EQ(f.run(R"({"action": "click", "x": 1, "y": 1, "observeAfter": false})"),
              bj::parse(R"({"kind": "json", "value": {"ok": true, "action": "click", "observeNext": true}})"));

    const bj::object seen = f.run(R"({"action": "click", "x": 1, "y": 1, "observeDelayMs": 300})");
    EXPECT_EQ(f.desktop.take_log().back(), "sleep 0.3");
    const bj::object& m = seen.at("metadata").as_object();
    const auto keys = keys_of(m);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"performedAction", "actionResult", "observeAfter"}));
    EXPECT_EQ(m.at("actionResult"), bj::parse(R"({"ok": true, "action": "click", "observeNext": false})"));
    // The record of the last screenshot keeps the plain metadata.
    const bj::object last = *f.adapter->last_screenshot();
    EXPECT_FALSE(last.contains("performedAction"));
    EXPECT_EQ(last.at("screenshotId"), m.at("screenshotId"));

    // A failed observation keeps the call successful; the click has happened.
    f.desktop.capture_fails = true;
    const bj::object failed = f.run(R"({"action": "click", "x": 1, "y": 1, "observeDelayMs": 0})");
    EXPECT_EQ(failed, bj::parse(R"({"kind": "json", "value": {"ok": true, "action": "click", "observeNext": true,
        "observeAfter": true, "observation": {"ok": false, "error": {"code": "SCREENSHOT_FAILED",
        "message": "Desktop screenshot failed: BitBlt failed"}}}})"));
    EXPECT_EQ(f.desktop.take_log(), (std::vector<std::string>{"cursor -999 1", "mouse 2", "mouse 4"}));

    const bj::object waited = f.run(R"({"action": "wait", "durationMs": 0, "observeAfter": false})");
    EXPECT_EQ(waited, bj::parse(R"({"kind": "json", "value": {"ok": true, "action": "wait", "waitedMs": 0}})"));
    EXPECT_TRUE(f.desktop.take_log().empty());
}

}  // namespace
}  // namespace quorlen::testing
