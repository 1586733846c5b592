// The desktop natives: the Windows window-system and session functions that computer use needs,
// as a table of named entries that may each be missing, plus the screen grab, the sleeper, the
// monotonic clock and the process-name lookup.
//
// An empty entry is a function the system does not offer; an entry that throws is a call that
// failed (std::exception; OsError carries the system's text). Entries mirror the Win32 prototypes
// in plain types: handles are intptr_t, BOOL results bool or int as the caller needs them.
//
// The real table (`system_desktop_natives`, desktop_natives_win.cpp) binds each entry by name
// with GetProcAddress from user32.dll and kernel32.dll; tests fill the table with a fake desktop,
// so the logic above it runs on any system. The table is read at every use, so a test may take
// an entry away between two calls.
#pragma once

#include "platform/png_image.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::platform {

using Handle = std::intptr_t;

struct NativeRect {
    long left = 0, top = 0, right = 0, bottom = 0;
};

struct NativePoint {
    long x = 0, y = 0;
};

// MONITORINFO without its size field: the monitor rectangle, the work area and the flags.
struct MonitorInfo {
    NativeRect monitor;
    NativeRect work;
    std::uint32_t flags = 0;
};

// One KEYBDINPUT of an INPUT_KEYBOARD event (time and dwExtraInfo are always 0).
struct KeyEvent {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    bool operator==(const KeyEvent&) const = default;
};

struct User32 {
    std::function<int(Handle context)> SetProcessDpiAwarenessContext;
    std::function<int()> SetProcessDPIAware;
    std::function<int()> IsProcessDPIAware;
    std::function<int(int index)> GetSystemMetrics;
    // Visits every monitor with its handle and rectangle; the visitor returns whether to go on.
    // Returns the BOOL of EnumDisplayMonitors.
    std::function<bool(const std::function<bool(Handle, const NativeRect&)>& visit)> EnumDisplayMonitors;
    std::function<bool(Handle monitor, MonitorInfo& info)> GetMonitorInfoW;
    std::function<bool(NativePoint& point)> GetCursorPos;
    std::function<bool(int x, int y)> SetCursorPos;
    // Returns how many events were accepted.
    std::function<unsigned(const std::vector<KeyEvent>& events)> SendInput;
    std::function<void(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data, std::uintptr_t extra)>
        mouse_event;
    // The SHORT result: low byte the key, high byte the shift state, -1 for no mapping.
    std::function<std::int16_t(char16_t ch)> VkKeyScanW;
    std::function<Handle()> GetForegroundWindow;
    std::function<bool(Handle)> SetForegroundWindow;
    std::function<bool(Handle, int command)> ShowWindow;
    std::function<bool(Handle)> BringWindowToTop;
    std::function<bool(Handle)> IsWindow;
    // Visits every top-level window; returns the BOOL of EnumWindows. A system error of the
    // enumeration throws OsError.
    std::function<bool(const std::function<bool(Handle)>& visit)> EnumWindows;
    std::function<int(Handle)> GetWindowTextLengthW;
    std::function<int(Handle, char16_t* buffer, int size)> GetWindowTextW;
    std::function<bool(Handle, NativeRect& rect)> GetWindowRect;
    std::function<bool(Handle)> IsWindowVisible;
    // Returns the thread id; `pid` receives the process id.
    std::function<std::uint32_t(Handle, std::uint32_t* pid)> GetWindowThreadProcessId;
    std::function<Handle(std::uint32_t flags, bool inherit, std::uint32_t access)> OpenInputDesktop;
    std::function<bool(Handle, int index, void* buffer, std::uint32_t bytes, std::uint32_t* needed)>
        GetUserObjectInformationW;
    std::function<bool(Handle)> CloseDesktop;
};

struct Kernel32 {
    std::function<bool(std::uint32_t pid, std::uint32_t* session)> ProcessIdToSessionId;
    std::function<std::uint32_t()> WTSGetActiveConsoleSessionId;
};

struct DesktopNatives {
    // The system's own functions: the DPI awareness of the process is set at construction.
    // False for a substituted table, which takes the DPI word "injected".
    bool native = false;
    // Whether the steps that only run on Windows (monitor and window enumeration) run. A fake
    // desktop says yes, so it takes the Windows road on any system.
    bool windows = false;
    User32 user32;
    std::optional<Kernel32> kernel32;
    // One image of the whole virtual desktop.
    std::function<Image()> grab;
    std::function<void(double seconds)> sleep;
    // Seconds, never going backwards.
    std::function<double()> monotonic;
    // The executable file name (no folder) of a process, or nothing when it cannot be read.
    std::function<std::optional<std::string>(std::uint32_t pid)> process_name;
    // This process's id.
    std::uint32_t self_pid = 0;
};

// The real natives of this system. Defined only for Windows (desktop_natives_win.cpp); the
// computer-use factory for other systems never asks for them.
DesktopNatives system_desktop_natives();

}  // namespace quorlen::platform
