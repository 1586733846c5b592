// The native window of the desktop shell and the toolkit that shows it, as the shell needs them:
// a window with a title, sizes, a current URL, URL loading, show, restore, hide and destroy, a
// page-loaded event and a cancellable closing event, and a loop that runs until the last window
// is gone.
//
// On Linux the toolkit is GTK 3 with WebKitGTK 4.1 inside a module of ours that is opened at run
// time (load_window_toolkit), so the program itself links no toolkit and starts without one.
//
// Threads: create, current_url, the handlers and run belong to the thread that calls run;
// load_url, show, restore, hide and destroy may also be called from other threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorlen::desktop {

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string url;
};

// The shell's window: "Quorlen Agent", 1120 x 760, at least 780 x 560, on `local_url`.
WindowOptions shell_window(const std::string& local_url);

class Window {
public:
    virtual ~Window() = default;
    virtual std::optional<std::string> current_url() = 0;
    virtual void load_url(const std::string& url) = 0;
    virtual void show() = 0;
    virtual void restore() = 0;
    virtual void hide() = 0;
    virtual void destroy() = 0;
    // Called when a page has finished loading.
    virtual void on_page_loaded(std::function<void()> handler) = 0;
    // Called when the user asks to close the window; answering true keeps it open.
    virtual void on_closing(std::function<bool()> handler) = 0;
};

class WindowToolkit {
public:
    virtual ~WindowToolkit() = default;
    // Creates the window and starts loading its URL; it shows once the loop runs.
    virtual std::unique_ptr<Window> create(const WindowOptions& options) = 0;
    // Runs the loop on this thread until the last window is gone (answers false) or until
    // `stop_requested`, asked every 100 ms, answers true (answers true).
    virtual bool run(std::function<bool()> stop_requested) = 0;
};

// The native toolkit, or null when its module or the toolkit cannot be loaded or no display is
// reachable. Call from the thread that will run the loop.
std::unique_ptr<WindowToolkit> load_window_toolkit();

}  // namespace quorlen::desktop
