// The desktop natives on Windows: user32 and kernel32 functions bound by name, a GDI capture of
// the whole virtual desktop, and the process-name lookup.
//
// Entries are looked up with GetProcAddress when the table is built; a function the system lacks
// leaves its entry empty. The two libraries stay loaded for the life of the process, so a lookup
// at use would give the same answer.
#include "platform/desktop_natives.hpp"
#include "platform/windows_text.hpp"

#include <chrono>
#include <thread>

namespace quorlen::platform {

namespace {

template <class Fn>
Fn find(HMODULE module, const char* name) {
    if (!module) return nullptr;
    FARPROC proc = ::GetProcAddress(module, name);
    // Through a plain function pointer type, the cast GCC accepts between function types.
    return proc ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc)) : nullptr;
}

HWND hwnd_of(Handle h) { return reinterpret_cast<HWND>(h); }

RECT to_rect(const NativeRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
NativeRect from_rect(const RECT& r) { return NativeRect{r.left, r.top, r.right, r.bottom}; }

struct MonitorVisit {
    const std::function<bool(Handle, const NativeRect&)>* visit;
};

BOOL CALLBACK monitor_proc(HMONITOR monitor, HDC, LPRECT rect, LPARAM param) {
    auto* v = reinterpret_cast<MonitorVisit*>(param);
    return (*v->visit)(reinterpret_cast<Handle>(monitor), rect ? from_rect(*rect) : NativeRect{}) ? TRUE : FALSE;
}

BOOL CALLBACK window_proc(HWND hwnd, LPARAM param) {
    auto* visit = reinterpret_cast<const std::function<bool(Handle)>*>(param);
    return (*visit)(reinterpret_cast<Handle>(hwnd)) ? TRUE : FALSE;
}

// The whole virtual desktop through one BitBlt into a top-down 32-bit DIB, which is BGRA.
Image capture_virtual_desktop() {
    const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int h = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (w <= 0 || h <= 0) throw OperationError("the virtual screen has no size");
    HDC screen = ::GetDC(nullptr);
    if (!screen) windows_text::throw_last_error("GetDC");
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;  // negative: rows top-down
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = memory ? ::CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    const DWORD error = bitmap ? 0 : ::GetLastError();
    Image image;
    bool copied = false;
    if (bitmap) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        copied = ::BitBlt(memory, 0, 0, w, h, screen, x, y, SRCCOPY | CAPTUREBLT) != FALSE;
        if (copied) {
            image.width = w;
            image.height = h;
            const auto* p = static_cast<const std::uint8_t*>(bits);
            image.bgra.assign(p, p + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        }
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
    }
    const DWORD blt_error = copied ? 0 : ::GetLastError();
    if (memory) ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    if (!bitmap) throw OsError(std::error_code(static_cast<int>(error), std::system_category()), "CreateDIBSection");
    if (!copied) throw OsError(std::error_code(static_cast<int>(blt_error), std::system_category()), "BitBlt");
    return image;
}

std::optional<std::string> image_name_of(std::uint32_t pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(path));
    const BOOL ok = ::QueryFullProcessImageNameW(process, 0, path, &size);
    ::CloseHandle(process);
    if (!ok) return std::nullopt;
    std::wstring full(path, size);
    const auto slash = full.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? full : full.substr(slash + 1);
    return windows_text::narrow(name.data(), static_cast<int>(name.size()));
}

User32 bind_user32(HMODULE u) {
    User32 t;
    if (auto f = find<BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT)>(u, "SetProcessDpiAwarenessContext")) {
        t.SetProcessDpiAwarenessContext = [f](Handle c) {
            return static_cast<int>(f(reinterpret_cast<DPI_AWARENESS_CONTEXT>(c)));
        };
    }
    if (auto f = find<BOOL(WINAPI*)()>(u, "SetProcessDPIAware")) t.SetProcessDPIAware = [f] { return int(f()); };
    if (auto f = find<BOOL(WINAPI*)()>(u, "IsProcessDPIAware")) t.IsProcessDPIAware = [f] { return int(f()); };
    if (auto f = find<int(WINAPI*)(int)>(u, "GetSystemMetrics")) t.GetSystemMetrics = [f](int i) { return f(i); };
    if (auto f = find<BOOL(WINAPI*)(HDC, LPCRECT, MONITORENUMPROC, LPARAM)>(u, "EnumDisplayMonitors")) {
        t.EnumDisplayMonitors = [f](const std::function<bool(Handle, const NativeRect&)>& visit) {
            MonitorVisit v{&visit};
            return f(nullptr, nullptr, monitor_proc, reinterpret_cast<LPARAM>(&v)) != FALSE;
        };
    }
    if (auto f = find<BOOL(WINAPI*)(HMONITOR, LPMONITORINFO)>(u, "GetMonitorInfoW")) {
        t.GetMonitorInfoW = [f](Handle m, MonitorInfo& out) {
            MONITORINFO info{};
            info.cbSize = sizeof(info);
            if (!f(reinterpret_cast<HMONITOR>(m), &info)) return false;
            out = MonitorInfo{from_rect(info.rcMonitor), from_rect(info.rcWork), info.dwFlags};
            return true;
        };
    }
    if (auto f = find<BOOL(WINAPI*)(LPPOINT)>(u, "GetCursorPos")) {
        t.GetCursorPos = [f](NativePoint& out) {
            POINT p{};
            if (!f(&p)) return false;
            out = NativePoint{p.x, p.y};
            return true;
        };
    }
    if (auto f = find<BOOL(WINAPI*)(int, int)>(u, "SetCursorPos")) {
        t.SetCursorPos = [f](int x, int y) { return f(x, y) != FALSE; };
    }
    if (auto f = find<UINT(WINAPI*)(UINT, LPINPUT, int)>(u, "SendInput")) {
        t.SendInput = [f](const std::vector<KeyEvent>& events) {
            std::vector<INPUT> inputs(events.size());
            for (std::size_t i = 0; i < events.size(); ++i) {
                inputs[i].type = INPUT_KEYBOARD;
                inputs[i].ki.wVk = events[i].vk;
                inputs[i].ki.wScan = events[i].scan;
                inputs[i].ki.dwFlags = events[i].flags;
                inputs[i].ki.time = 0;
                inputs[i].ki.dwExtraInfo = 0;
            }
            return static_cast<unsigned>(f(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)));
        };
    }
    if (auto f = find<void(WINAPI*)(DWORD, DWORD, DWORD, DWORD, ULONG_PTR)>(u, "mouse_event")) {
        t.mouse_event = [f](std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data,
                            std::uintptr_t extra) {
            f(flags, static_cast<DWORD>(dx), static_cast<DWORD>(dy), static_cast<DWORD>(data), extra);
        };
    }
    if (auto f = find<SHORT(WINAPI*)(WCHAR)>(u, "VkKeyScanW")) {
        t.VkKeyScanW = [f](char16_t c) { return static_cast<std::int16_t>(f(static_cast<WCHAR>(c))); };
    }
    if (auto f = find<HWND(WINAPI*)()>(u, "GetForegroundWindow")) {
        t.GetForegroundWindow = [f] { return reinterpret_cast<Handle>(f()); };
    }
    if (auto f = find<BOOL(WINAPI*)(HWND)>(u, "SetForegroundWindow")) {
        t.SetForegroundWindow = [f](Handle h) { return f(hwnd_of(h)) != FALSE; };
    }
    if (auto f = find<BOOL(WINAPI*)(HWND, int)>(u, "ShowWindow")) {
        t.ShowWindow = [f](Handle h, int c) { return f(hwnd_of(h), c) != FALSE; };
    }
    if (auto f = find<BOOL(WINAPI*)(HWND)>(u, "BringWindowToTop")) {
        t.BringWindowToTop = [f](Handle h) { return f(hwnd_of(h)) != FALSE; };
    }
    if (auto f = find<BOOL(WINAPI*)(HWND)>(u, "IsWindow")) {
        t.IsWindow = [f](Handle h) { return f(hwnd_of(h)) != FALSE; };
    }
    if (auto f = find<BOOL(WINAPI*)(WNDENUMPROC, LPARAM)>(u, "EnumWindows")) {
        t.EnumWindows = [f](const std::function<bool(Handle)>& visit) {
            ::SetLastError(0);
            const BOOL ok = f(window_proc, reinterpret_cast<LPARAM>(&visit));
            const DWORD error = ::GetLastError();
            // FALSE with no error means a visitor stopped early, which ours never do.
            if (!ok && error != 0) throw OsError(std::error_code(static_cast<int>(error), std::system_category()));
            return ok != FALSE;
        };
    }
    if (auto f = find<int(WINAPI*)(HWND)>(u, "GetWindowTextLengthW")) {
        t.GetWindowTextLengthW = [f](Handle h) { return f(hwnd_of(h)); };
    }
    if (auto f = find<int(WINAPI*)(HWND, LPWSTR, int)>(u, "GetWindowTextW")) {
        t.GetWindowTextW = [f](Handle h, char16_t* buffer, int size) {
            return f(hwnd_of(h), reinterpret_cast<LPWSTR>(buffer), size);
        };
    }
    if (auto f = find<BOOL(WINAPI*)(HWND, LPRECT)>(u, "GetWindowRect")) {
        t.GetWindowRect = [f](Handle h, NativeRect& out) {
            RECT r = to_rect(out);
            if (!f(hwnd_of(h), &r)) return false;
            out = from_rect(r);
            return true;
        };
    }
    if (auto f = find<BOOL(WINAPI*)(HWND)>(u, "IsWindowVisible")) {
        t.IsWindowVisible = [f](Handle h) { return f(hwnd_of(h)) != FALSE; };
    }
    if (auto f = find<DWORD(WINAPI*)(HWND, LPDWORD)>(u, "GetWindowThreadProcessId")) {
        t.GetWindowThreadProcessId = [f](Handle h, std::uint32_t* pid) {
            DWORD p = 0;
            const DWORD thread = f(hwnd_of(h), &p);
            if (pid) *pid = p;
            return static_cast<std::uint32_t>(thread);
        };
    }
    if (auto f = find<HDESK(WINAPI*)(DWORD, BOOL, ACCESS_MASK)>(u, "OpenInputDesktop")) {
        t.OpenInputDesktop = [f](std::uint32_t flags, bool inherit, std::uint32_t access) {
            return reinterpret_cast<Handle>(f(flags, inherit ? TRUE : FALSE, access));
        };
    }
    if (auto f = find<BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD)>(u, "GetUserObjectInformationW")) {
        t.GetUserObjectInformationW = [f](Handle h, int index, void* buffer, std::uint32_t bytes,
                                          std::uint32_t* needed) {
            DWORD n = 0;
            const BOOL ok = f(reinterpret_cast<HANDLE>(h), index, buffer, bytes, &n);
            if (needed) *needed = n;
            return ok != FALSE;
        };
    }
    if (auto f = find<BOOL(WINAPI*)(HDESK)>(u, "CloseDesktop")) {
        t.CloseDesktop = [f](Handle h) { return f(reinterpret_cast<HDESK>(h)) != FALSE; };
    }
    return t;
}

std::optional<Kernel32> bind_kernel32(HMODULE k) {
    if (!k) return std::nullopt;
    Kernel32 t;
    if (auto f = find<BOOL(WINAPI*)(DWORD, DWORD*)>(k, "ProcessIdToSessionId")) {
        t.ProcessIdToSessionId = [f](std::uint32_t pid, std::uint32_t* session) {
            DWORD s = 0;
            const BOOL ok = f(pid, &s);
            if (session) *session = s;
            return ok != FALSE;
        };
    }
    if (auto f = find<DWORD(WINAPI*)()>(k, "WTSGetActiveConsoleSessionId")) {
        t.WTSGetActiveConsoleSessionId = [f] { return static_cast<std::uint32_t>(f()); };
    }
    return t;
}

}  // namespace

DesktopNatives system_desktop_natives() {
    DesktopNatives n;
    n.native = true;
    n.windows = true;
    n.user32 = bind_user32(::LoadLibraryW(L"user32.dll"));
    n.kernel32 = bind_kernel32(::GetModuleHandleW(L"kernel32.dll"));
    n.grab = capture_virtual_desktop;
    n.sleep = [](double seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    n.monotonic = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    n.process_name = image_name_of;
    n.self_pid = static_cast<std::uint32_t>(::GetCurrentProcessId());
    return n;
}

}  // namespace quorlen::platform
