// WindowsComputerAdapter: computer use of the interactive Windows desktop, written once against
// the desktop natives (platform/desktop_natives.hpp), so a fake desktop drives all of it on any
// system.
//
// Its members fall into four files: geometry and screenshots (screenshot.cpp), keyboard and mouse
// input (input.cpp), session state, readiness and windows (session.cpp), and the dispatcher with
// its observation step (windows_adapter.cpp).
//
// Threads: `execute` may be called from several worker threads at once. The action lock (held by
// screenshots, waits, input actions and observations) is always taken before the lease lock; the
// state report, the window list and lease operations take only the latter, so they are answered
// while a long wait holds the desktop. The last screenshot record is swapped whole under a small
// lock of its own.
#pragma once

#include "methods/computer_use/adapter.hpp"
#include "methods/computer_use/geometry.hpp"
#include "methods/computer_use/lease.hpp"
#include "platform/desktop_natives.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::methods::computer_use {

class WindowsComputerAdapter : public ComputerAdapter {
public:
    // A native table enables the process's DPI awareness once; a substituted one is "injected".
    explicit WindowsComputerAdapter(std::shared_ptr<platform::DesktopNatives> natives);

    boost::json::object execute(const boost::json::object& command) override;

    // Geometry and screenshots.
    boost::json::object screenshot();  // {data, mimeType, metadata}
    Point map_point(std::int64_t x, std::int64_t y, const std::string& space,
                    const std::optional<std::string>& screenshot_id) const;
    std::optional<boost::json::object> cursor() const;
    Rect virtual_screen(std::optional<std::pair<int, int>> image_size) const;
    boost::json::array monitor_info(const Rect& v, double sx, double sy) const;
    boost::json::object dpi_state() const;
    std::shared_ptr<const boost::json::object> last_screenshot() const;

    // Input.
    void type_text(const std::string& text);
    void keypress(const std::vector<std::string>& keys);
    void click(std::int64_t x, std::int64_t y, const std::string& button, std::int64_t count,
               const std::vector<std::string>& modifiers, const std::string& space,
               const std::optional<std::string>& screenshot_id);
    void move(std::int64_t x, std::int64_t y, std::int64_t duration_ms, const std::string& space,
              const std::optional<std::string>& screenshot_id);
    void drag(const std::vector<std::pair<std::int64_t, std::int64_t>>& path, const std::string& button,
              std::int64_t duration_ms, const std::vector<std::string>& modifiers, const std::string& space,
              const std::optional<std::string>& screenshot_id);
    void scroll(std::int64_t delta_x, std::int64_t delta_y, std::optional<std::pair<std::int64_t, std::int64_t>> at,
                const std::vector<std::string>& modifiers, const std::string& space,
                const std::optional<std::string>& screenshot_id);

    // Session, readiness, windows and the lease.
    boost::json::object state();
    boost::json::object require_ready();
    boost::json::object wait_ready(std::int64_t duration_ms);
    boost::json::object windows();
    boost::json::object window_info(platform::Handle hwnd) const;
    boost::json::object activate_window(platform::Handle hwnd);
    DesktopLease& lease() { return lease_; }

private:
    std::vector<std::uint16_t> key_down(const std::vector<std::string>& keys);
    void key_up(const std::vector<std::uint16_t>& codes);
    void send_inputs(const std::vector<platform::KeyEvent>& events);
    void mouse_event(std::uint32_t flags, std::int32_t data);
    void set_cursor(const Point& p);
    void with_modifiers(const std::vector<std::string>& modifiers, const std::function<void()>& operation);
    void sleep(double seconds) const;
    std::int64_t metric(int index, std::int64_t fallback) const;
    std::pair<bool, std::optional<std::string>> input_desktop() const;
    boost::json::object finish_action(boost::json::object result, const boost::json::object& command);
    boost::json::object screenshot_locked();

    std::shared_ptr<platform::DesktopNatives> natives_;
    std::string dpi_context_;
    std::recursive_mutex action_mutex_;
    mutable std::mutex last_mutex_;
    std::shared_ptr<const boost::json::object> last_;
    DesktopLease lease_;
};

}  // namespace quorlen::methods::computer_use
