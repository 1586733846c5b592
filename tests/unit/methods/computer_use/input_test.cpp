// Input synthesis against the fake desktop: the ordered log of batches, placements, buttons and
// sleeps for chords, typing, clicks, moves, drags and scrolls, and failures in the middle that
// leave no key or button down.
#include "fake_desktop.hpp"

#include <gtest/gtest.h>

namespace quorlen::testing {
namespace {

using Log = std::vector<std::string>;

// Desktop coordinates, no observation: each case reads as what the desktop received.
std::string cmd(const std::string& fields) {
    return R"({"coordinateSpace": "desktop", "observeAfter": false, )" + fields + "}";
}

TEST(ComputerUseInput, ActionsSendTheseEvents) {
    struct Case {
        const char* name;
        std::string command;
        Log expected;
    };
    const std::vector<Case> cases = {
        {"chord", cmd(R"("action": "keypress", "keys": ["ctrl", "shift", "A"])"), {"keys +17 +16 +65 -65 -16 -17"}},
        {"chord with repeats",
         cmd(R"("action": "keypress", "keys": ["shift", "A", "f5"])"),
         {"keys +16 +65 +116 -116 -65 -16"}},
        {"text with a pair beyond the plane",
         cmd(R"("action": "type", "text": "\u00e9\ud83d\ude00")"),
         {"text +e9 -e9 +d83d -d83d +de00 -de00"}},
        {"line breaks are characters", cmd(R"("action": "type", "text": "a\n\t")"), {"text +61 -61 +a -a +9 -9"}},
        // NUL is a character like any other: sent as its unit, and the text goes on after it.
        {"text with NUL", cmd(R"("action": "type", "text": "a\u0000b")"), {"text +61 -61 +0 -0 +62 -62"}},
        {"empty text sends nothing", cmd(R"("action": "type", "text": "")"), {}},
        {"triple click with shift",
         cmd(R"("action": "click", "x": -10, "y": 20, "clickCount": 3, "modifiers": ["shift"])"),
         {"cursor -10 20", "keys +16", "mouse 2", "mouse 4", "sleep 0.05", "mouse 2", "mouse 4", "sleep 0.05",
          "mouse 2", "mouse 4", "keys -16"}},
        {"double click ignores clickCount",
         cmd(R"("action": "double_click", "x": 1, "y": 2, "clickCount": 3, "button": "right")"),
         {"cursor 1 2", "mouse 8", "mouse 16", "sleep 0.05", "mouse 8", "mouse 16"}},
        {"instant move", cmd(R"("action": "move", "x": 100, "y": 50)"), {"cursor 100 50"}},
        // 40 ms: 2.5 steps go to 2, from the cursor at (5, 5).
        {"move of 40 ms",
         cmd(R"("action": "move", "x": 100, "y": 50, "durationMs": 40)"),
         {"cursor 52 28", "sleep 0.02", "cursor 100 50"}},
        {"move of 8 ms", cmd(R"("action": "move", "x": 100, "y": 50, "durationMs": 8)"), {"cursor 100 50"}},
        {"drag over three points",
         cmd(R"("action": "drag", "path": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 10}], "modifiers": ["ctrl"])"),
         {"cursor 0 0", "keys +17", "mouse 2", "cursor 10 0", "sleep 0.25", "cursor 10 10", "sleep 0.25", "mouse 4",
          "keys -17"}},
        {"drag without pauses",
         cmd(R"("action": "drag", "button": "middle", "durationMs": 0, "path": [{"x": 0, "y": 0}, {"x": 3, "y": 4}])"),
         {"cursor 0 0", "mouse 32", "cursor 3 4", "mouse 64"}},
        {"scroll vertical first",
         cmd(R"("action": "scroll", "deltaX": -120, "deltaY": 120, "x": 7, "y": 8)"),
         {"cursor 7 8", "wheel 120", "hwheel -120"}},
        {"scroll where the cursor is", cmd(R"("action": "scroll", "deltaY": -360)"), {"wheel -360"}},
    };
    for (const Case& c : cases) {
        FakeSetup f;
        f.run(c.command);
        EXPECT_EQ(f.desktop.take_log(), c.expected) << c.name;
    }
}

TEST(ComputerUseInput, MoveStepsFollowTheDuration) {
    const std::vector<std::pair<int, std::size_t>> cases = {{8, 1},  {24, 2},     {40, 2},
                                                            {56, 4}, {5000, 120}, {60000, 120}};
    for (const auto& [ms, steps] : cases) {
        FakeSetup f;
        f.run(cmd(R"("action": "move", "x": 900, "y": 700, "durationMs": )" + std::to_string(ms)));
        const Log log = f.desktop.take_log();
        const auto placements = std::count_if(log.begin(), log.end(), [](auto& l) { return l.starts_with("cursor"); });
        EXPECT_EQ(std::size_t(placements), steps) << ms;
        EXPECT_EQ(log.back(), "cursor 900 700") << ms;
        // The sleeps add up to the duration less one step.
        EXPECT_NEAR(f.desktop.now - 100.0, ms / 1000.0 * double(steps - 1) / double(steps), 1e-9) << ms;
    }
    // Without a readable cursor the desktop is not ready for input, so nothing moves.
    FakeSetup f;
    f.desktop.cursor.reset();
    f.natives->user32.GetCursorPos = nullptr;
    EXPECT_EQ(f.failure(cmd(R"("action": "move", "x": 1, "y": 1, "durationMs": 500)")),
              "DESKTOP_NOT_READY: The interactive Windows desktop is not ready for input (NO_INPUT_SURFACE). Use "
              "action=wait_ready or reconnect/unlock the interactive desktop and retry.");
}

TEST(ComputerUseInput, FailuresInTheMiddleLeaveNothingPressed) {
    struct Case {
        const char* name;
        std::function<void(FakeSetup&)> breakage;
        std::string command;
        std::string failure;
        Log expected;
    };
    const std::vector<Case> cases = {
        {"chord accepted in part",
         [](FakeSetup& f) { f.desktop.short_batches[1] = 2; },
         cmd(R"("action": "keypress", "keys": ["ctrl", "shift", "A"])"),
         "DESKTOP_INPUT_FAILED: Windows SendInput accepted 2 of 6 events",
         {"keys +17 +16"}},
        {"click without mouse_event",
         [](FakeSetup& f) { f.natives->user32.mouse_event = nullptr; },
         cmd(R"("action": "click", "x": 1, "y": 1, "modifiers": ["ctrl", "alt"])"),
         "DESKTOP_INPUT_FAILED: Windows mouse_event is unavailable",
         {"cursor 1 1", "keys +17 +18", "keys -18 -17"}},
        {"modifier down refused",
         [](FakeSetup& f) { f.desktop.short_batches[1] = 0; },
         cmd(R"("action": "click", "x": 1, "y": 1, "modifiers": ["ctrl"])"),
         "DESKTOP_INPUT_FAILED: Windows SendInput accepted 0 of 1 events",
         {"cursor 1 1", "keys"}},
        {"bad modifier name",
         [](FakeSetup&) {},
         cmd(R"("action": "scroll", "deltaY": 1, "x": 3, "y": 3, "modifiers": ["ctrl", "hyper"])"),
         "INVALID_COMMAND: Unknown key: hyper. Use vk:<code> for any Windows virtual key.",
         {"cursor 3 3"}},
        {"drag placement fails",
         [](FakeSetup& f) { f.desktop.cursor_fails_from = 3; },
         cmd(R"("action": "drag", "modifiers": ["shift"], "path": [{"x": 0, "y": 0}, {"x": 1, "y": 1}, {"x": 2, "y": 2}])"),
         "DESKTOP_INPUT_FAILED: Windows SetCursorPos failed",
         {"cursor 0 0", "keys +16", "mouse 2", "cursor 1 1", "sleep 0.25", "mouse 4", "keys -16"}},
        {"no SendInput",
         [](FakeSetup& f) { f.natives->user32.SendInput = nullptr; },
         cmd(R"("action": "type", "text": "x")"),
         "DESKTOP_INPUT_FAILED: Windows SendInput is unavailable",
         {}},
        {"no SetCursorPos",
         [](FakeSetup& f) { f.natives->user32.SetCursorPos = nullptr; },
         cmd(R"("action": "click", "x": 1, "y": 1)"),
         "DESKTOP_INPUT_FAILED: Windows SetCursorPos failed",
         {}},
        {"chord with a bad key sends nothing",
         [](FakeSetup&) {},
         cmd(R"("action": "keypress", "keys": ["ctrl", "vk:300"])"),
         "INVALID_COMMAND: Virtual-key code must be between 0 and 255: vk:300",
         {}},
    };
    for (const Case& c : cases) {
        FakeSetup f;
        c.breakage(f);
        EXPECT_EQ(f.failure(c.command), c.failure) << c.name;
        EXPECT_EQ(f.desktop.take_log(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorlen::testing
