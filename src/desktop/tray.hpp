// The tray icon that keeps the shell's window resident on Windows: closing the window hides it,
// the icon's menu brings it back, opens the local settings or quits.
//
// The icon itself is a platform (TrayToolkit); system_tray_toolkit() answers the real one on
// Windows and none elsewhere. Menu actions run on the toolkit's thread and use only the window
// operations that accept other threads.
#pragma once

#include "desktop/window.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorlen::desktop {

// Straight (not premultiplied) RGBA, rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// 64 x 64: a light-green screen on a stand on a dark rounded tile, transparent around it.
RgbaImage tray_icon_image();

struct TrayMenuItem {
    std::string text;
    bool is_default = false;  // activated by clicking the icon
    std::function<void()> action;
};

struct TrayIcon {
    std::string name;
    std::string title;  // tooltip
    RgbaImage image;
    std::vector<TrayMenuItem> menu;
};

class TrayToolkit {
public:
    virtual ~TrayToolkit() = default;
    // Shows the icon and runs its loop on the calling thread until stop().
    virtual void run(const TrayIcon& icon) = 0;
    // Ends run() from any thread; harmless before run() and after it ended.
    virtual void stop() = 0;
};

// The system's tray toolkit, or null where there is none (every platform but Windows).
std::unique_ptr<TrayToolkit> system_tray_toolkit();

class WindowsTray {
public:
    WindowsTray(Window& window, std::optional<std::string> local_url,
                std::unique_ptr<TrayToolkit> toolkit = system_tray_toolkit());
    ~WindowsTray();
    WindowsTray(const WindowsTray&) = delete;
    WindowsTray& operator=(const WindowsTray&) = delete;

    // Starts the icon on the thread "quorlen-agent-tray"; false when there is no tray toolkit.
    bool start();
    // The window's closing event: true (keep it open, hidden) unless the user quit.
    bool on_closing();
    void show();
    void open_local();
    void quit();
    void stop();

    // The icon the tray shows: name, tooltip, image and the menu bound to this tray.
    TrayIcon icon();

private:
    Window& window_;
    const std::optional<std::string> local_url_;
    std::unique_ptr<TrayToolkit> toolkit_;
    std::atomic<bool> quitting_{false};
    std::thread thread_;
};

}  // namespace quorlen::desktop
