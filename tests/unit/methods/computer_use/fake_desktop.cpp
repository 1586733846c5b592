#include "fake_desktop.hpp"

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "methods/computer_use/computer_use.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quorlen::testing {

namespace bj = boost::json;

namespace {

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

// A US layout, plus the euro sign behind AltGr (Ctrl+Alt) as on many European ones.
std::int16_t us_layout(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<std::int16_t>(0x41 + (c - u'a'));
    if (c >= u'A' && c <= u'Z') return static_cast<std::int16_t>(0x100 | (0x41 + (c - u'A')));
    if (c >= u'0' && c <= u'9') return static_cast<std::int16_t>(0x30 + (c - u'0'));
    if (c == u' ') return 0x20;
    if (c == u'!') return 0x131;
    if (c == u'\u20AC') return 0x645;
    return -1;
}

}  // namespace

FakeMonitor FakeDesktop::monitor(long x, long y, long w, long h, bool primary) {
    return FakeMonitor{NativeRect{x, y, x + w, y + h}, primary};
}

NativeRect FakeDesktop::virtual_screen() const {
    if (monitors.empty()) return NativeRect{0, 0, 1, 1};
    NativeRect box = monitors.front().rect;
    for (const FakeMonitor& m : monitors) {
        box.left = std::min(box.left, m.rect.left);
        box.top = std::min(box.top, m.rect.top);
        box.right = std::max(box.right, m.rect.right);
        box.bottom = std::max(box.bottom, m.rect.bottom);
    }
    return box;
}

std::vector<std::string> FakeDesktop::take_log() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
}

std::shared_ptr<platform::DesktopNatives> FakeDesktop::natives() {
    auto n = std::make_shared<platform::DesktopNatives>();
    n->windows = true;
    n->self_pid = 4242;
    platform::User32& u = n->user32;
    u.IsProcessDPIAware = [] { return 1; };
    u.GetSystemMetrics = [this](int index) -> int {
        const NativeRect v = virtual_screen();
        if (index == 76) return v.left;
        if (index == 77) return v.top;
        if (index == 78) return v.right - v.left;
        if (index == 79) return v.bottom - v.top;
        return 0;
    };
    u.EnumDisplayMonitors = [this](const std::function<bool(Handle, const NativeRect&)>& visit) {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (!visit(static_cast<Handle>(i + 1), monitors[i].rect)) break;
        }
        return true;
    };
    u.GetMonitorInfoW = [this](Handle h, platform::MonitorInfo& info) {
        const FakeMonitor& m = monitors.at(static_cast<std::size_t>(h - 1));
        if (m.info_fails) return false;
        info.monitor = m.rect;
        info.work = m.rect;
        info.work.bottom -= 40;  // a taskbar, which the monitor bounds must not lose
        info.flags = m.primary ? 1 : 0;
        return true;
    };
    u.GetCursorPos = [this](platform::NativePoint& p) {
        if (!cursor) return false;
        p = *cursor;
        return true;
    };
    u.SetCursorPos = [this](int x, int y) {
        ++placements;
        if (cursor_fails_from && placements >= *cursor_fails_from) return false;
        cursor = platform::NativePoint{x, y};
        log.push_back("cursor " + std::to_string(x) + " " + std::to_string(y));
        return true;
    };
    u.SendInput = [this](const std::vector<platform::KeyEvent>& events) {
        ++batches;
        unsigned accepted = static_cast<unsigned>(events.size());
        if (auto it = short_batches.find(batches); it != short_batches.end()) accepted = std::min(accepted, it->second);
        const bool unicode = !events.empty() && (events.front().flags & 4) != 0;
        std::string line = unicode ? "text" : "keys";
        for (unsigned i = 0; i < accepted; ++i) {
            const auto& e = events[i];
            line += (e.flags & 2) ? " -" : " +";
            line += unicode ? hex(e.scan) : std::to_string(e.vk);
        }
        log.push_back(line);
        return accepted;
    };
    u.mouse_event = [this](std::uint32_t flags, std::int32_t, std::int32_t, std::int32_t data, std::uintptr_t) {
        if (flags == 0x0800) {
            log.push_back("wheel " + std::to_string(data));
        } else if (flags == 0x1000) {
            log.push_back("hwheel " + std::to_string(data));
        } else {
            log.push_back("mouse " + std::to_string(flags));
        }
    };
    u.VkKeyScanW = us_layout;
    u.GetForegroundWindow = [this] { return foreground; };
    u.SetForegroundWindow = [this](Handle h) {
        if (grants_foreground) foreground = h;
        return grants_foreground;
    };
    u.ShowWindow = [](Handle, int) { return true; };
    u.BringWindowToTop = [](Handle) { return true; };
    const auto find = [this](Handle h) -> FakeWindow* {
        for (FakeWindow& w : windows) {
            if (w.hwnd == h) return &w;
        }
        return nullptr;
    };
    u.IsWindow = [find](Handle h) { return find(h) != nullptr; };
    u.EnumWindows = [this](const std::function<bool(Handle)>& visit) {
        for (const FakeWindow& w : windows) {
            if (!visit(w.hwnd)) break;
        }
        return true;
    };
    u.GetWindowTextLengthW = [find](Handle h) {
        const FakeWindow* w = find(h);
        return w ? static_cast<int>(utf8::to_utf16(w->title).size()) : 0;
    };
    u.GetWindowTextW = [find](Handle h, char16_t* buffer, int size) {
        const FakeWindow* w = find(h);
        const std::u16string t = w ? utf8::to_utf16(w->title) : std::u16string();
        const int count = std::min<int>(size - 1, static_cast<int>(t.size()));
        std::copy(t.begin(), t.begin() + count, buffer);
        buffer[count] = 0;
        return count;
    };
    u.GetWindowRect = [find](Handle h, NativeRect& r) {
        const FakeWindow* w = find(h);
        if (!w) return false;
        r = w->rect;
        return true;
    };
    u.IsWindowVisible = [find](Handle h) {
        const FakeWindow* w = find(h);
        return w && w->visible;
    };
    u.GetWindowThreadProcessId = [find](Handle h, std::uint32_t* pid) -> std::uint32_t {
        const FakeWindow* w = find(h);
        *pid = w ? w->pid : 0;
        return w ? 7 : 0;
    };
    u.OpenInputDesktop = [this](std::uint32_t, bool, std::uint32_t) -> Handle { return input_desktop_opens ? 99 : 0; };
    u.GetUserObjectInformationW = [this](Handle, int index, void* buffer, std::uint32_t bytes, std::uint32_t*) {
        if (index != 2 || !input_desktop_name) return false;
        const std::u16string name = utf8::to_utf16(*input_desktop_name);
        if ((name.size() + 1) * 2 > bytes) return false;
        auto* out = static_cast<char16_t*>(buffer);
        std::copy(name.begin(), name.end(), out);
        out[name.size()] = 0;
        return true;
    };
    u.CloseDesktop = [](Handle) { return true; };
    n->kernel32 = platform::Kernel32{[this](std::uint32_t, std::uint32_t* s) {
                                         *s = process_session;
                                         return true;
                                     },
                                     [this] { return console_session; }};
    n->grab = [this] {
        if (capture_fails) throw std::runtime_error("BitBlt failed");
        const NativeRect v = virtual_screen();
        const auto [w, h] = image.value_or(std::pair<int, int>{int(v.right - v.left), int(v.bottom - v.top)});
        platform::Image img;
        img.width = w;
        img.height = h;
        img.bgra.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0x40);
        return img;
    };
    n->sleep = [this](double s) {
        log.push_back("sleep " + seconds(s));
        now += s;
    };
    n->monotonic = [this] { return now; };
    // The process name comes from the window that names the pid.
    n->process_name = [this](std::uint32_t pid) -> std::optional<std::string> {
        for (const FakeWindow& w : windows) {
            if (w.pid == pid) return w.process;
        }
        return std::nullopt;
    };
    return n;
}

FakeSetup::FakeSetup()
    : FakeSetup([] {
          FakeDesktop d;
          d.monitors = {FakeDesktop::monitor(-1000, 0, 1000, 400), FakeDesktop::monitor(0, 0, 1000, 800, true)};
          d.cursor = platform::NativePoint{5, 5};
          d.windows = {FakeWindow{101, "Editor", NativeRect{10, 20, 610, 420}, 300, true, "notepad.exe"}};
          d.foreground = 101;
          return d;
      }()) {}

FakeSetup::FakeSetup(FakeDesktop d) : desktop(std::move(d)) {
    natives = desktop.natives();
    adapter = std::make_unique<methods::computer_use::WindowsComputerAdapter>(natives);
}

bj::object command(const std::string& json_text) {
    const auto outcome = methods::computer_use::command_record().validate(bj::parse(json_text));
    if (!outcome.ok()) {
        ADD_FAILURE() << json_text << ": " << record::render_errors(outcome.errors);
        throw std::runtime_error("invalid command in test");
    }
    return outcome.value;
}

std::vector<std::string> keys_of(const bj::object& o) {
    std::vector<std::string> k;
    for (const auto& kv : o) k.emplace_back(kv.key());
    return k;
}

bj::object FakeSetup::run(const std::string& command_json) { return adapter->execute(command(command_json)); }

std::string FakeSetup::failure(const std::string& command_json) {
    try {
        run(command_json);
        return "succeeded";
    } catch (const MethodError& e) {
        return e.code() + ": " + e.what();
    }
}

}  // namespace quorlen::testing
