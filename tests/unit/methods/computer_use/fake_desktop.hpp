// A small Windows desktop for tests: monitors (negative origins, mixed scales), a cursor, windows,
// the session and input desktop, a keyboard layout, a clock that sleeps move, and one ordered log
// of everything sent to it. `natives()` gives the adapter a table wired to it; a test changes the
// desktop's fields, or takes entries out of the table, between calls.
//
// Log lines, one per call:
//   "keys +17 +16 +65 -65 -16 -17"  one SendInput batch: +code down, -code up
//   "text +e9 -e9"                   a Unicode batch, by UTF-16 unit in hex
//   "cursor 10 20"                   SetCursorPos
//   "mouse 2" / "wheel 120" / "hwheel -120"   mouse_event by flags, wheel amounts as data
//   "sleep 0.05"                     the sleeper, in seconds
#pragma once

#include "methods/computer_use/windows_adapter.hpp"
#include "platform/desktop_natives.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::testing {

using platform::Handle;
using platform::NativeRect;

struct FakeMonitor {
    NativeRect rect;
    bool primary = false;
    bool info_fails = false;  // GetMonitorInfoW refuses this one
};

struct FakeWindow {
    Handle hwnd = 0;
    std::string title;
    NativeRect rect;
    std::uint32_t pid = 0;
    bool visible = true;
    std::optional<std::string> process = "app.exe";  // nothing: the process cannot be opened
};

struct FakeDesktop {
    std::vector<FakeMonitor> monitors;
    // Image size of a capture; empty: the virtual screen's size.
    std::optional<std::pair<int, int>> image;
    bool capture_fails = false;
    std::optional<platform::NativePoint> cursor = platform::NativePoint{0, 0};  // nothing: unreadable
    std::vector<FakeWindow> windows;
    Handle foreground = 0;
    bool grants_foreground = true;
    bool input_desktop_opens = true;
    std::optional<std::string> input_desktop_name = "Default";  // nothing: the name cannot be read
    std::uint32_t process_session = 1;
    std::uint32_t console_session = 1;
    // SendInput accepts at most this many events of the batch with this number (1 = the first).
    std::map<int, unsigned> short_batches;
    // SetCursorPos fails from this placement on (1 = the first).
    std::optional<int> cursor_fails_from;
    double now = 100.0;

    std::vector<std::string> log;
    int batches = 0;
    int placements = 0;

    // Monitors as left, top, width, height.
    static FakeMonitor monitor(long x, long y, long w, long h, bool primary = false);

    // The bounding box of the monitors (1x1 at 0,0 without any).
    NativeRect virtual_screen() const;
    // The log lines since the last call of this.
    std::vector<std::string> take_log();

    std::shared_ptr<platform::DesktopNatives> natives();
};

// A desktop of two monitors: a 1000x400 one left of the primary at (-1000, 0) and the primary
// 1000x800 at (0, 0), cursor at (5, 5), one window; the adapter over it.
struct FakeSetup {
    FakeDesktop desktop;
    std::shared_ptr<platform::DesktopNatives> natives;
    std::unique_ptr<methods::computer_use::WindowsComputerAdapter> adapter;

    FakeSetup();
    explicit FakeSetup(FakeDesktop d);

    // Runs a command given as JSON text through the record (defaults filled in) and the adapter.
    boost::json::object run(const std::string& command_json);
    // The failure of such a command as "CODE: message", or "succeeded".
    std::string failure(const std::string& command_json);
};

// The validated form of a command, defaults filled in; fails the test on a validation error.
boost::json::object command(const std::string& json_text);

// The keys of an object in their order.
std::vector<std::string> keys_of(const boost::json::object& o);

}  // namespace quorlen::testing
