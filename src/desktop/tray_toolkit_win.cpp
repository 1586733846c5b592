// The Windows notification-area icon: a hidden message-only window owns the icon, a left click
// runs the default item, a right click shows the menu. stop() posts a message that ends the loop.
#include "desktop/tray.hpp"
#include "platform/windows_text.hpp"

#include <shellapi.h>

#include <algorithm>
#include <mutex>

namespace quorlen::desktop {
namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kStopMessage = WM_APP + 2;
constexpr UINT kFirstCommand = 100;
const wchar_t* const kClassName = L"QuorlenAgentTray";

HICON make_icon(const RgbaImage& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color =
        ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (color == nullptr) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        out[i + 0] = image.pixels[i + 2];  // BGRA in memory
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i + 0];
        out[i + 3] = image.pixels[i + 3];
    }
    HBITMAP mask = ::CreateBitmap(image.width, image.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    ::DeleteObject(color);
    return icon;
}

class Win32Tray final : public TrayToolkit {
public:
    void run(const TrayIcon& icon) override {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSW cls{};
        cls.lpfnWndProc = &Win32Tray::procedure;
        cls.hInstance = instance;
        cls.lpszClassName = kClassName;
        ::RegisterClassW(&cls);  // fails harmlessly when already registered
        HWND window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (window == nullptr) return;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        spec_ = &icon;
        {
            std::lock_guard lock(mutex_);
            window_ = window;
            if (stopped_) ::PostMessageW(window, kStopMessage, 0, 0);
        }

        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window;
        data.uID = 1;
        data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = make_icon(icon.image);
        const std::wstring tip = platform::windows_text::widen(icon.title);
        const std::size_t room = sizeof(data.szTip) / sizeof(data.szTip[0]) - 1;
        tip.copy(data.szTip, std::min(tip.size(), room));
        ::Shell_NotifyIconW(NIM_ADD, &data);

        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        if (data.hIcon != nullptr) ::DestroyIcon(data.hIcon);
        {
            std::lock_guard lock(mutex_);
            window_ = nullptr;
        }
        ::DestroyWindow(window);
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (window_ != nullptr) ::PostMessageW(window_, kStopMessage, 0, 0);
    }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
        if (message == kStopMessage) {
            ::PostQuitMessage(0);
            return 0;
        }
        if (message == kTrayMessage) {
            if (LOWORD(lparam) == WM_LBUTTONUP) self->run_default();
            if (LOWORD(lparam) == WM_RBUTTONUP || LOWORD(lparam) == WM_CONTEXTMENU) self->show_menu(window);
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    void run_default() {
        for (const auto& item : spec_->menu)
            if (item.is_default && item.action) item.action();
    }

    void show_menu(HWND window) {
        HMENU menu = ::CreatePopupMenu();
        UINT id = kFirstCommand;
        for (const auto& item : spec_->menu) {
            ::AppendMenuW(menu, MF_STRING, id, platform::windows_text::widen(item.text).c_str());
            if (item.is_default) ::SetMenuDefaultItem(menu, id, FALSE);
            ++id;
        }
        POINT at;
        ::GetCursorPos(&at);
        ::SetForegroundWindow(window);  // so the menu closes when the user clicks elsewhere
        const UINT chosen = static_cast<UINT>(
            ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
        ::DestroyMenu(menu);
        if (chosen >= kFirstCommand && chosen - kFirstCommand < spec_->menu.size()) {
            const auto& action = spec_->menu[chosen - kFirstCommand].action;
            if (action) action();
        }
    }

    const TrayIcon* spec_ = nullptr;
    std::mutex mutex_;
    HWND window_ = nullptr;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<TrayToolkit> system_tray_toolkit() { return std::make_unique<Win32Tray>(); }

}  // namespace quorlen::desktop
