#include "desktop/tray.hpp"

#include "platform/thread_name.hpp"

namespace quorlen::desktop {
namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};
constexpr Rgba kInk{23, 35, 33, 255};
constexpr Rgba kAccent{199, 231, 119, 255};
constexpr int kIconSize = 64;

// Whether pixel (x, y) lies in the rounded rectangle with corners (x0, y0) and (x1, y1), both
// included, whose corners are quarter circles of radius r.
bool in_rounded(int x, int y, int x0, int y0, int x1, int y1, int r) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    if (r <= 0) return true;
    const int cx = x < x0 + r ? x0 + r : (x > x1 - r ? x1 - r : x);
    const int cy = y < y0 + r ? y0 + r : (y > y1 - r ? y1 - r : y);
    const int dx = x - cx;
    const int dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}

void paint(RgbaImage& image, int x, int y, Rgba c) {
    std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

void fill_rounded(RgbaImage& image, int x0, int y0, int x1, int y1, int r, Rgba c) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (in_rounded(x, y, x0, y0, x1, y1, r)) paint(image, x, y, c);
}

// An outline `width` pixels wide, drawn inside the rectangle's edge.
void outline_rounded(RgbaImage& image, int x0, int y0, int x1, int y1, int r, int width, Rgba c) {
    const int inner_r = r > width ? r - width : 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (in_rounded(x, y, x0, y0, x1, y1, r) &&
                !in_rounded(x, y, x0 + width, y0 + width, x1 - width, y1 - width, inner_r))
                paint(image, x, y, c);
}

}  // namespace

RgbaImage tray_icon_image() {
    RgbaImage image{kIconSize, kIconSize, std::vector<std::uint8_t>(kIconSize * kIconSize * 4, 0)};
    fill_rounded(image, 5, 5, 59, 59, 12, kInk);
    outline_rounded(image, 15, 16, 49, 43, 4, 4, kAccent);
    fill_rounded(image, 29, 43, 35, 51, 0, kAccent);
    fill_rounded(image, 21, 50, 43, 55, 2, kAccent);
    return image;
}

WindowsTray::WindowsTray(Window& window, std::optional<std::string> local_url, std::unique_ptr<TrayToolkit> toolkit)
    : window_(window),
      local_url_(std::move(local_url)),
      toolkit_(std::move(toolkit)) {}

WindowsTray::~WindowsTray() {
    stop();
    if (thread_.joinable()) thread_.join();
}

TrayIcon WindowsTray::icon() {
    std::vector<TrayMenuItem> menu;
    menu.push_back({"開啟 Quorlen Agent", true, [this] { show(); }});
    if (local_url_) menu.push_back({"本機設定", false, [this] { open_local(); }});
    menu.push_back({"結束 App", false, [this] { quit(); }});
    return TrayIcon{"quorlen-agent", "Quorlen Agent", tray_icon_image(), std::move(menu)};
}

bool WindowsTray::start() {
    if (!toolkit_) return false;
    thread_ = std::thread([this, shown = icon()] {
        platform::name_this_thread("quorlen-agent-tray");
        toolkit_->run(shown);
    });
    return true;
}

bool WindowsTray::on_closing() {
    if (quitting_) return false;
    window_.hide();
    return true;
}

void WindowsTray::show() {
    window_.show();
    window_.restore();
}

void WindowsTray::open_local() {
    if (local_url_) window_.load_url(*local_url_);
    show();
}

void WindowsTray::quit() {
    quitting_ = true;
    if (toolkit_) toolkit_->stop();
    window_.destroy();
}

void WindowsTray::stop() {
    quitting_ = true;
    if (toolkit_) toolkit_->stop();
}

}  // namespace quorlen::desktop
