// launch_ui and browser_login with a stand-in site, window toolkit and browser: which way the UI is
// shown, what a failure says, and that the server is shut down however the shell ends.
#include "desktop/shell.hpp"
#include "base/errors.hpp"
#include "fake_window.hpp"
#include "installed/failures.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quorlen::desktop {
namespace {

using testing::FakeWindow;

const std::string kGateway = "https://gateway.example";

struct Record {
    std::vector<std::string> opened;  // URLs handed to the system browser (shell and controller)
    std::atomic<bool> serving{false};
    bool stopped = false;
    std::string thread_name;
    std::optional<WindowOptions> window;
    FakeWindow* shown = nullptr;
};

class FakeSite final : public LocalSite {
public:
    FakeSite(Record& record, const std::filesystem::path& state)
        : record_(record),
          controller_(state, kGateway, "pc", system(record)) {}
    std::string origin() const override { return "http://127.0.0.1:40001"; }
    DesktopController& controller() override { return controller_; }
    void start(const std::string& thread_name) override {
        record_.thread_name = thread_name;
        record_.serving = true;
    }
    bool serving() const override { return record_.serving; }
    void stop() override {
        record_.serving = false;
        record_.stopped = true;
    }

private:
    static ControllerSystem system(Record& record) {
        ControllerSystem s = system_controller();
        s.open_browser = [&record](const std::string& url) {
            record.opened.push_back(url);
            return true;
        };
        return s;
    }
    Record& record_;
    DesktopController controller_;
};

// Runs its loop by playing `script` against the window it made.
class FakeToolkit final : public WindowToolkit {
public:
    FakeToolkit(Record& record, std::function<bool(FakeWindow&, const std::function<bool()>&)> script)
        : record_(record),
          script_(std::move(script)) {}
    std::unique_ptr<Window> create(const WindowOptions& options) override {
        record_.window = options;
        auto window = std::make_unique<FakeWindow>();
        window->url = options.url;
        record_.shown = window.get();
        return window;
    }
    bool run(std::function<bool()> stop_requested) override { return script_(*record_.shown, stop_requested); }

private:
    Record& record_;
    std::function<bool(FakeWindow&, const std::function<bool()>&)> script_;
};

struct ShellFixture : ::testing::Test {
    testing::TempDir dir;
    Record record;
    bool browser_works = true;
    std::function<bool()> interrupt = [] { return false; };

    ShellSystem system(std::function<bool(FakeWindow&, const std::function<bool()>&)> script = nullptr) {
        ShellSystem s;
        s.open_site = [this](const std::filesystem::path& state, const std::string&, const std::string&) {
            return std::make_unique<FakeSite>(record, state);
        };
        s.load_toolkit = [this, script]() -> std::unique_ptr<WindowToolkit> {
            if (!script) return nullptr;
            return std::make_unique<FakeToolkit>(record, script);
        };
        s.tray_toolkit = [] { return nullptr; };
        s.open_browser = [this](const std::string& url) {
            record.opened.push_back(url);
            if (browser_works) record.serving = false;  // the test's way to end the keep-alive wait
            return browser_works;
        };
        s.interrupted = [this] { return interrupt(); };
        s.poll = std::chrono::milliseconds(1);
        return s;
    }
};

TEST_F(ShellFixture, BrowserModeOpensTheLocalUiAndEndsWhenTheServerStops) {
    EXPECT_EQ(launch_ui(dir.path(), kGateway, true, "pc", system()), 0);
    EXPECT_EQ(record.opened, std::vector<std::string>{"http://127.0.0.1:40001/"});
    EXPECT_EQ(record.thread_name, "quorlen-agent-ui");
    EXPECT_TRUE(record.stopped);
}

TEST_F(ShellFixture, FailuresToOpenABrowserSayWhyAndStopTheServer) {
    browser_works = false;
    try {
        launch_ui(dir.path(), kGateway, true, "pc", system());
        ADD_FAILURE() << "no failure";
    } catch (const OperationError& e) {
        EXPECT_STREQ(e.what(), "Unable to open the system browser");
    }
    EXPECT_TRUE(record.stopped);

    record.stopped = false;
    try {
        launch_ui(dir.path(), kGateway, false, "pc", system());  // no toolkit: falls back to the browser
        ADD_FAILURE() << "no failure";
    } catch (const OperationError& e) {
        EXPECT_STREQ(e.what(), "The native window toolkit is unavailable and the system browser could not be opened");
    }
    EXPECT_TRUE(record.stopped);
    EXPECT_EQ(record.opened.size(), 2u);
}

TEST_F(ShellFixture, WithoutTheToolkitTheBrowserShowsTheUi) {
    EXPECT_EQ(launch_ui(dir.path(), kGateway, false, "pc", system()), 0);
    EXPECT_EQ(record.opened, std::vector<std::string>{"http://127.0.0.1:40001/"});
}

TEST_F(ShellFixture, TheWindowOpensOnTheLocalUiKeepsToItAndClosingEndsTheShell) {
    const int code = launch_ui(dir.path(), kGateway, false, "pc", system([](FakeWindow& window, const auto&) {
                                   window.navigate(kGateway + "/fleet/machines");  // a gateway page: to the browser
                                   window.navigate("https://elsewhere.example/");  // another site: nowhere
                                   EXPECT_FALSE(window.close()) << "without a tray the window closes";
                                   return false;
                               }));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(record.window);
    EXPECT_EQ(record.window->title, "Quorlen Agent");
    EXPECT_EQ(record.window->url, "http://127.0.0.1:40001/");
    EXPECT_EQ(
        std::tie(record.window->width, record.window->height, record.window->min_width, record.window->min_height),
        std::make_tuple(1120, 760, 780, 560));
    EXPECT_EQ(record.opened, std::vector<std::string>{kGateway + "/fleet/machines"});
    EXPECT_TRUE(record.stopped);
}

TEST_F(ShellFixture, CtrlCEndsTheWindowAndTheWaitWithAnInterrupt) {
    interrupt = [] { return true; };
    EXPECT_THROW(launch_ui(dir.path(), kGateway, false, "pc",
                           system([](FakeWindow&, const std::function<bool()>& stop) { return stop(); })),
                 installed::Interrupted);
    EXPECT_TRUE(record.stopped);
    record.stopped = false;
    browser_works = true;
    ShellSystem s = system();
    s.open_browser = [](const std::string&) { return true; };  // keeps serving until Ctrl-C
    EXPECT_THROW(launch_ui(dir.path(), kGateway, true, "pc", s), installed::Interrupted);
    EXPECT_TRUE(record.stopped);
}

}  // namespace
}  // namespace quorlen::desktop
