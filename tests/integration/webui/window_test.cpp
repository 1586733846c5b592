// The native window under Xvfb: `ui` opens it on the local UI; a page that navigates away, first to
// a gateway page, then to another site, sends only the gateway page to the system browser (a
// stand-in xdg-open that records it) and comes back to the local UI each time. Ctrl-C ends `ui`.
#include "../installed/harness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGateway = "https://127.0.0.1:9443";

constexpr const char* kRecorder = R"(#!/bin/sh
printf '%s\n' "$1" >> "$STANDIN_XDG_OPEN_LOG"
)";

// A page that walks the window away and reports, through the API, that it came back each time.
constexpr const char* kIndex = R"(<!doctype html>
<meta name="quorlen-session" content="@@LOCAL_SESSION@@">
<script src="/ui/shared-app.js"></script>
<p>window test</p>
)";
const std::string kScript = std::string(R"(
const step = Number(sessionStorage.getItem("step") || "0");
sessionStorage.setItem("step", String(step + 1));
const gateway = ")") + kGateway +
                            R"(";
if (step === 0) location.href = gateway + "/fleet/machines";
else if (step === 1) location.href = "http://localhost:" + location.port + "/elsewhere";
else fetch("/app/api/browser/open", {
  method: "POST",
  headers: {"X-Local-Session": document.querySelector("meta").content, "Content-Type": "application/json"},
  body: JSON.stringify({url: gateway + "/window-returned-" + step})
});
)";

// An X server of our own on a free display; stopped by pid.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                    "1280x800x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && ::poll(&ready, 1, 200) >= 0) {
            char c;
            if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A display, a packaged copy of the program, and the recording browser opener.
struct NativeWindow : ::testing::Test {
    std::optional<VirtualDisplay> display;
    AppHarness harness;
    fs::path program;
    fs::path module;
    fs::path opened = harness.dir() / "opened.log";
    fs::path state = harness.dir() / "state";

    void SetUp() override {
        if (!fs::exists(build_dir() / "quorlen-agent-webview.so"))
            GTEST_SKIP() << "WebKitGTK 4.1 was not found at build time, so the window module was not built";
        if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
        display.emplace();
        ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
        program = harness.packaged();
        module = program.parent_path() / "quorlen-agent-webview.so";
        fs::copy_file(build_dir() / "quorlen-agent-webview.so", module);
        write_file(harness.dir() / "bin" / "xdg-open", kRecorder);
        fs::permissions(harness.dir() / "bin" / "xdg-open", fs::perms::owner_all);
        harness.set_env("STANDIN_XDG_OPEN_LOG", opened.string());
        harness.set_env("DISPLAY", display->name());
    }

    // Runs `ui` until the opener has recorded `pages` pages (or a minute passed), then Ctrl-C.
    Outcome run_ui_until(std::size_t pages) {
        Outcome ui;
        std::thread shell([&] {
            ui = harness.run({"ui", "--state-dir", state.string(), "--gateway", kGateway}, "", 90s, program);
        });
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline && lines_of(opened).size() < pages)
            std::this_thread::sleep_for(20ms);
        for (const int pid : processes_of(state, "ui")) ::kill(pid, SIGINT);
        shell.join();
        return ui;
    }
};

TEST_F(NativeWindow, KeepsToTheLocalUiAndHandsGatewayPagesToTheBrowser) {
    const fs::path webui = program.parent_path() / "resources" / "webui";
    fs::create_directories(webui);
    write_file(webui / "index.html", kIndex);
    write_file(webui / "app.js.txt", kScript);
    write_file(webui / "app.css.txt", "");

    const Outcome ui = run_ui_until(2);
    EXPECT_EQ(lines_of(opened), (std::vector<std::string>{std::string(kGateway) + "/fleet/machines",
                                                          std::string(kGateway) + "/window-returned-2"}))
        << "the window did not come back to the local UI after both navigations";
    EXPECT_EQ(ui.code, 130) << ui.out << ui.err;
    EXPECT_NE(ui.out.find("Operation cancelled"), std::string::npos) << ui.out;
}

// Without the module beside the program, or without a display, there is no native window:
// doctor says so and ui opens the local UI in the system browser instead.
TEST_F(NativeWindow, WithoutTheModuleOrADisplayTheBrowserShowsTheUi) {
    const std::vector<std::string> doctor{"doctor", "--state-dir", state.string(), "--gateway", kGateway};
    const auto native = [&] {
        const Outcome o = harness.run(doctor, "", 30s, program);
        return o.out.find("\"native_window\": true") != std::string::npos;
    };
    EXPECT_TRUE(native()) << "module and display";
    harness.set_env("DISPLAY", std::nullopt);
    EXPECT_FALSE(native()) << "no display";
    harness.set_env("DISPLAY", display->name());
    fs::remove(module);
    EXPECT_FALSE(native()) << "no module";

    const Outcome ui = run_ui_until(1);
    ASSERT_EQ(lines_of(opened).size(), 1u);
    EXPECT_TRUE(lines_of(opened)[0].starts_with("http://127.0.0.1:")) << lines_of(opened)[0];
    EXPECT_EQ(ui.code, 130) << ui.out;
}

}  // namespace
}  // namespace quorlen::testing
