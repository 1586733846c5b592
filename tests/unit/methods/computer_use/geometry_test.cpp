// Geometry and screenshots: the rounding rule, the mapping both ways, the metadata of a capture
// with its monitors and fallbacks, DPI awareness, and the life of a screenshot id.
#include "fake_desktop.hpp"

#include "base/errors.hpp"
#include "methods/computer_use/geometry.hpp"
#include "platform/crypto.hpp"
#include "platform/png_image.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <stdexcept>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
using methods::computer_use::Mapping;
using methods::computer_use::nearest;
using methods::computer_use::Point;
using methods::computer_use::Rect;

TEST(ComputerUseGeometry, HalvesGoToTheEvenNeighbour) {
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {0.5, 0},   {1.5, 2},   {2.5, 2},  {3.5, 4},  {4.5, 4},    {-0.5, 0},
        {-1.5, -2}, {-2.5, -2}, {0.49, 0}, {0.51, 1}, {-0.51, -1}, {1e6 + 0.5, 1000000},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(nearest(value), expected) << value;
}

TEST(ComputerUseGeometry, MapsBetweenImageAndDesktopWithTheSameRounding) {
    struct Case {
        Mapping m;
        Point image;
        Point desktop;
    };
    const std::vector<Case> to_desktop = {
        {{-500, 0, 1.0, 1.0}, {0, 0}, {-500, 0}}, {{-500, 0, 2.0, 1.0}, {399, 7}, {298, 7}},  // V.x + 798
        {{0, 0, 1.5, 1.5}, {1, 1}, {2, 2}},                                                   // 1.5 goes to 2
        {{0, 0, 1.5, 1.5}, {3, 3}, {4, 4}},                                                   // 4.5 goes to 4
        {{0, -300, 1.5, 0.5}, {5, 5}, {8, -298}},  // 7.5 -> 8, -297.5 -> -298
    };
    for (const Case& c : to_desktop) EXPECT_EQ(c.m.to_desktop(c.image.x, c.image.y), c.desktop) << c.image.x;

    const std::vector<Case> to_image = {
        {{0, 0, 2.0, 2.0}, {0, 2}, {1, 3}},           // 0.5 -> 0, 1.5 -> 2
        {{0, 0, 2.0, 2.0}, {0, 0}, {-1, -1}},         // -0.5 -> 0
        {{-1000, 0, 2.0, 2.0}, {-1, 0}, {-1002, 0}},  // outside the image: not clamped
        {{0, 0, 1.5, 1.5}, {2, 1}, {3, 1}},           // 0.67 -> 1
    };
    for (const Case& c : to_image) EXPECT_EQ(c.m.to_screenshot(c.desktop), c.image) << c.desktop.x;
    EXPECT_EQ((Mapping{-1000, 0, 2.0, 2.0}.to_screenshot(Rect{-999, 1, 5, 3})), (Rect{0, 0, 2, 2}));
}

TEST(ComputerUseGeometry, ScreenshotMetadataDescribesTheVirtualDesktop) {
    FakeSetup f;
    f.desktop.image = std::pair<int, int>{1000, 400};  // half of the 2000x800 virtual screen
    const bj::object shot = f.run(R"({"action": "screenshot"})");
    EXPECT_EQ(keys_of(shot), (std::vector<std::string>{"kind", "data", "mimeType", "metadata"}));
    const bj::object& m = shot.at("metadata").as_object();
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"action", "screenshotId", "image", "coordinateSpace",
                                                    "virtualScreen", "mapping", "monitors", "dpi", "guidance"}));
    EXPECT_EQ(m.at("screenshotId").as_string().size(), 32u);
    EXPECT_EQ(m.at("image"), bj::parse(R"({"width": 1000, "height": 400})"));
    EXPECT_EQ(m.at("virtualScreen"), bj::parse(R"({"x": -1000, "y": 0, "width": 2000, "height": 800})"));
    EXPECT_EQ(m.at("mapping"),
              bj::parse(R"({"desktopX": -1000, "desktopY": 0, "desktopPerImageX": 2.0, "desktopPerImageY": 2.0})"));
    // Monitor bounds, not the work area; platform order kept.
    EXPECT_EQ(m.at("monitors"), bj::parse(R"([
        {"desktopBounds": {"x": -1000, "y": 0, "width": 1000, "height": 400},
         "screenshotBounds": {"x": 0, "y": 0, "width": 500, "height": 200}, "primary": false},
        {"desktopBounds": {"x": 0, "y": 0, "width": 1000, "height": 800},
         "screenshotBounds": {"x": 500, "y": 0, "width": 500, "height": 400}, "primary": true}])"));
    EXPECT_EQ(m.at("dpi"), bj::parse(R"({"context": "injected", "aware": true})"));

    // The PNG is the capture at full size, losslessly.
    const auto image = platform::decode_png(crypto::base64_decode(std::string(shot.at("data").as_string())));
    EXPECT_EQ(image.width, 1000);
    EXPECT_EQ(image.height, 400);
}

TEST(ComputerUseGeometry, PngKeepsEveryPixel) {
    // Small and one strip; tall enough for a strip per core (the seams must not show).
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{97, 31}, {301, 64 * 9 + 5}}) {
        platform::Image in;
        in.width = width;
        in.height = height;
        for (int i = 0; i < width * height; ++i) {
            in.bgra.insert(in.bgra.end(), {std::uint8_t(i * 7), std::uint8_t(i / 3), std::uint8_t(255 - i % 251), 255});
        }
        using Options = platform::PngOptions;
        for (const auto filter : {Options::Filter::None, Options::Filter::Sub, Options::Filter::Up}) {
            for (const auto strategy : {Options::Strategy::Default, Options::Strategy::RunLength}) {
                const auto out = platform::decode_png(platform::encode_png(in, Options{1, strategy, filter}));
                EXPECT_EQ(out.width, in.width);
                EXPECT_EQ(out.height, in.height);
                EXPECT_TRUE(out.bgra == in.bgra) << width << "x" << height << " filter " << int(filter);
            }
        }
        EXPECT_THROW(platform::decode_png(platform::encode_png(in).substr(0, 60)), InvalidValue);
    }
}

TEST(ComputerUseGeometry, MissingFunctionsFallBack) {
    FakeSetup f;
    f.desktop.image = std::pair<int, int>{640, 480};
    f.natives->user32.GetSystemMetrics = [](int) { return 0; };
    f.natives->user32.EnumDisplayMonitors = nullptr;
    f.natives->user32.IsProcessDPIAware = []() -> int { throw std::runtime_error("call failed"); };
    const bj::object m = f.run(R"({"action": "screenshot"})").at("metadata").as_object();
    EXPECT_EQ(m.at("virtualScreen"), bj::parse(R"({"x": 0, "y": 0, "width": 640, "height": 480})"));
    EXPECT_EQ(m.at("mapping").at("desktopPerImageX"), 1.0);
    EXPECT_EQ(m.at("monitors"), bj::parse(R"([{"desktopBounds": {"x": 0, "y": 0, "width": 640, "height": 480},
        "screenshotBounds": {"x": 0, "y": 0, "width": 640, "height": 480}, "primary": true}])"));
    EXPECT_EQ(m.at("dpi").at("aware"), nullptr);
    // Without an image the fallback size is 1x1.
    EXPECT_EQ(f.run(R"({"action": "state"})").at("value").at("virtualScreen"),
              bj::parse(R"({"x": 0, "y": 0, "width": 1, "height": 1})"));
}

TEST(ComputerUseGeometry, MonitorWhoseInfoFailsKeepsItsEnumerationRectangle) {
    FakeDesktop d;
    d.monitors = {FakeDesktop::monitor(0, 0, 800, 600, true), FakeDesktop::monitor(800, -200, 600, 400, true)};
    d.monitors[1].info_fails = true;
    FakeSetup f(d);
    const bj::array monitors = f.run(R"({"action": "screenshot"})").at("metadata").at("monitors").as_array();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].at("primary"), true);
    EXPECT_EQ(monitors[1].at("primary"), false);
    EXPECT_EQ(monitors[1].at("desktopBounds"), bj::parse(R"({"x": 800, "y": -200, "width": 600, "height": 400})"));
    EXPECT_EQ(monitors[1].at("screenshotBounds"), bj::parse(R"({"x": 800, "y": 0, "width": 600, "height": 400})"));

    // An enumeration that fails gives the one fallback entry.
    f.natives->user32.EnumDisplayMonitors = [](const auto&) -> bool { throw OsError(5); };
    EXPECT_EQ(f.run(R"({"action": "screenshot"})").at("metadata").at("monitors").as_array().size(), 1u);
}

TEST(ComputerUseGeometry, DpiAwarenessTriesTheNewerCallFirst) {
    struct Case {
        const char* name;
        std::optional<int> context;  // SetProcessDpiAwarenessContext result; nothing: missing
        bool context_throws;
        std::optional<int> system;  // SetProcessDPIAware result
        bool system_throws;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"per monitor", 1, false, 1, false, "per_monitor_v2"},
        {"per monitor refused", 0, false, 1, false, "already_configured_or_denied"},
        {"per monitor fails", 1, true, 1, false, "already_configured_or_denied"},
        {"system", std::nullopt, false, 1, false, "system"},
        {"system refused", std::nullopt, false, 0, false, "already_configured_or_denied"},
        {"system fails", std::nullopt, false, 1, true, "unavailable"},
        {"neither", std::nullopt, false, std::nullopt, false, "unavailable"},
    };
    for (const Case& c : cases) {
        FakeDesktop d;
        auto natives = d.natives();
        natives->native = true;
        int system_calls = 0;
        std::vector<platform::Handle> contexts;
        if (c.context) {
            natives->user32.SetProcessDpiAwarenessContext = [&, c](platform::Handle h) {
                contexts.push_back(h);
                if (c.context_throws) throw std::runtime_error("denied");
                return *c.context;
            };
        }
        if (c.system) {
            natives->user32.SetProcessDPIAware = [&, c] {
                ++system_calls;
                if (c.system_throws) throw std::runtime_error("denied");
                return *c.system;
            };
        }
        methods::computer_use::WindowsComputerAdapter adapter(natives);
        EXPECT_EQ(adapter.dpi_state().at("context"), c.expected) << c.name;
        EXPECT_EQ(system_calls, c.context ? 0 : (c.system ? 1 : 0)) << c.name;
        if (c.context) {
            EXPECT_EQ(contexts, (std::vector<platform::Handle>{-4})) << c.name;
        }
    }
}

TEST(ComputerUseGeometry, OnlyTheLastScreenshotIdIsAccepted) {
    FakeSetup f;
    f.desktop.image = std::pair<int, int>{1000, 400};
    EXPECT_EQ(f.failure(R"({"action": "click", "x": 1, "y": 1})"),
              "DESKTOP_SCREENSHOT_REQUIRED: Take computer_use action=screenshot before using screenshot coordinates.");
    const std::string first(f.run(R"({"action": "screenshot"})").at("metadata").at("screenshotId").as_string());
    f.desktop.take_log();
    // Without an id the last screenshot applies; observeAfter false keeps the id.
    EXPECT_EQ(f.failure(R"({"action": "click", "x": 999, "y": 399, "observeAfter": false})"), "succeeded");
    EXPECT_EQ(f.desktop.take_log(), (std::vector<std::string>{"cursor 998 798", "mouse 2", "mouse 4"}));
    EXPECT_EQ(f.failure(R"({"action": "click", "x": 1000, "y": 0, "observeAfter": false})"),
              "DESKTOP_COORDINATE_OUT_OF_RANGE: Screenshot coordinate (1000, 0) is outside 1000x400.");
    EXPECT_EQ(f.failure(R"({"action": "move", "x": 0, "y": 400, "screenshotId": ")" + first + R"("})"),
              "DESKTOP_COORDINATE_OUT_OF_RANGE: Screenshot coordinate (0, 400) is outside 1000x400.");
    // An observation screenshot replaces the id.
    const bj::object observed = f.run(R"({"action": "click", "x": 0, "y": 0, "screenshotId": ")" + first + R"("})");
    const std::string second(observed.at("metadata").at("screenshotId").as_string());
    EXPECT_NE(second, first);
    EXPECT_EQ(f.failure(R"({"action": "click", "x": 0, "y": 0, "screenshotId": ")" + first + R"("})"),
              "DESKTOP_SCREENSHOT_STALE: The supplied screenshotId is not the current computer-use screenshot. "
              "Take another screenshot.");
    // Desktop coordinates need no screenshot and have no range.
    EXPECT_EQ(
        f.failure(R"({"action": "move", "x": -5000, "y": 99999, "coordinateSpace": "desktop", "observeAfter": false})"),
        "succeeded");
}

TEST(ComputerUseGeometry, CaptureFailureKeepsThePreviousScreenshot) {
    FakeSetup f;
    const std::string id(f.run(R"({"action": "screenshot"})").at("metadata").at("screenshotId").as_string());
    f.desktop.capture_fails = true;
    EXPECT_EQ(f.failure(R"({"action": "screenshot"})"), "SCREENSHOT_FAILED: Desktop screenshot failed: BitBlt failed");
    f.desktop.cursor.reset();
    EXPECT_EQ(f.failure(R"({"action": "screenshot"})"),
              "DESKTOP_NOT_READY: The interactive Windows desktop has no available input/graphics surface. Ensure the "
              "interactive or RDP session is connected and rendering, then retry.");
    EXPECT_EQ(f.run(R"({"action": "state"})").at("value").at("lastScreenshotId"), bj::value(id));
}

}  // namespace
}  // namespace quorlen::testing
