#include "desktop/tray.hpp"
#include "fake_window.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace quorlen::desktop {
namespace {

using testing::FakeWindow;

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

Pixel at(const RgbaImage& image, int x, int y) {
    const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

TEST(TrayIcon, DrawsTheScreenOnItsStandOverTheTile) {
    const RgbaImage image = tray_icon_image();
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 64);
    ASSERT_EQ(image.pixels.size(), 64u * 64u * 4u);
    const Pixel clear{0, 0, 0, 0}, ink{23, 35, 33, 255}, accent{199, 231, 119, 255};
    struct Case {
        int x, y;
        Pixel expected;
        const char* where;
    };
    const Case cases[] = {
        {0, 0, clear, "outside the tile"},
        {63, 63, clear, "outside the tile"},
        {4, 32, clear, "left of the tile"},
        {60, 32, clear, "right of the tile"},
        {5, 5, clear, "the tile's rounded corner"},
        {59, 59, clear, "the tile's rounded corner"},
        {5, 32, ink, "the tile's left edge"},
        {59, 32, ink, "the tile's right edge"},
        {32, 5, ink, "the tile's top edge"},
        {10, 10, ink, "inside the corner arc"},
        {32, 59, ink, "the tile's bottom edge"},
        {15, 30, accent, "the screen's outline, outer left"},
        {18, 30, accent, "the screen's outline, inner left"},
        {19, 30, ink, "inside the screen"},
        {32, 16, accent, "the screen's outline, top"},
        {32, 19, accent, "the screen's outline, top inner row"},
        {32, 20, ink, "inside the screen"},
        {49, 30, accent, "the screen's outline, right"},
        {32, 43, accent, "the screen's outline, bottom"},
        {15, 16, ink, "the screen's rounded corner shows the tile"},
        {29, 47, accent, "the stand, left column"},
        {35, 47, accent, "the stand, right column"},
        {28, 47, ink, "beside the stand"},
        {36, 47, ink, "beside the stand"},
        {32, 52, accent, "the base"},
        {21, 52, accent, "the base's left edge"},
        {43, 52, accent, "the base's right edge"},
        {21, 50, ink, "the base's rounded corner"},
        {32, 56, ink, "below the base"},
    };
    for (const auto& c : cases) EXPECT_EQ(at(image, c.x, c.y), c.expected) << c.where << " at " << c.x << "," << c.y;
}

// A tray toolkit whose loop waits until stopped, recording the icon it was given.
class FakeTray final : public TrayToolkit {
public:
    void run(const TrayIcon& icon) override {
        std::unique_lock lock(mutex_);
        shown = icon.name + "|" + icon.title;
        running_cv_.notify_all();
        stopped_cv_.wait(lock, [this] { return stopped_; });
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        stopped_cv_.notify_all();
    }
    void wait_running() {
        std::unique_lock lock(mutex_);
        running_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !shown.empty(); });
    }
    std::string shown;

private:
    std::mutex mutex_;
    std::condition_variable running_cv_, stopped_cv_;
    bool stopped_ = false;
};

std::vector<std::string> texts(const TrayIcon& icon) {
    std::vector<std::string> out;
    for (const auto& item : icon.menu) out.push_back(item.text + (item.is_default ? " (default)" : ""));
    return out;
}

TEST(WindowsTray, MenuTextsInOrderWithTheLocalItemOnlyWhenAUrlIsKnown) {
    FakeWindow window;
    WindowsTray with(window, "http://127.0.0.1:5000/", nullptr);
    EXPECT_EQ(texts(with.icon()), (std::vector<std::string>{"開啟 Quorlen Agent (default)", "本機設定", "結束 App"}));
    EXPECT_EQ(with.icon().name, "quorlen-agent");
    EXPECT_EQ(with.icon().title, "Quorlen Agent");
    WindowsTray without(window, std::nullopt, nullptr);
    EXPECT_EQ(texts(without.icon()), (std::vector<std::string>{"開啟 Quorlen Agent (default)", "結束 App"}));
}

TEST(WindowsTray, WithoutAToolkitThereIsNoTrayAndClosingIsNormal) {
    FakeWindow window;
    WindowsTray tray(window, "http://127.0.0.1:5000/", nullptr);
    EXPECT_FALSE(tray.start());
}

TEST(WindowsTray, ClosingHidesUntilQuitThenTheWindowGoes) {
    FakeWindow window;
    auto toolkit = std::make_unique<FakeTray>();
    FakeTray* fake = toolkit.get();
    WindowsTray tray(window, "http://127.0.0.1:5000/", std::move(toolkit));
    ASSERT_TRUE(tray.start());
    fake->wait_running();
    EXPECT_EQ(fake->shown, "quorlen-agent|Quorlen Agent");
    window.on_closing([&] { return tray.on_closing(); });

    EXPECT_TRUE(window.close()) << "the close is cancelled";
    const TrayIcon icon = tray.icon();
    icon.menu[0].action();  // 開啟 Quorlen Agent
    icon.menu[1].action();  // 本機設定
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"hide", "show", "restore", "load http://127.0.0.1:5000/", "show", "restore"}));
    icon.menu[2].action();  // 結束 App: stops the tray loop and destroys the window
    EXPECT_EQ(window.calls.back(), "destroy");
    EXPECT_FALSE(window.close()) << "after quitting the window may close";
}

}  // namespace
}  // namespace quorlen::desktop
