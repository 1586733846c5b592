// The adapter's launch path with a real Chromium: a testing-build folder laid out as installed
// testing builds are, whose `chrome` runs Debian's Chromium, started with the managed command line
// and a small extension of the test's own that polls the bridge with the generated pairing file,
// claims each command and answers it. The companion extension itself has tests of its own.
#include "base/json.hpp"
#include "methods/chrome_use/browser_adapter.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace methods::chrome_use;
using namespace std::chrono_literals;

constexpr const char* kChromium = "/usr/bin/chromium";

constexpr const char* kManifest = R"({
  "manifest_version": 3,
  "name": "bridge test extension",
  "version": "1.0",
  "background": {"service_worker": "controller.js", "type": "module"},
  "host_permissions": ["http://127.0.0.1/*"]
})";

// Polls, claims every ready command and answers it with its own action and id.
constexpr const char* kController = R"(import { CONFIG } from "./config.js";
const browserId = crypto.randomUUID();
async function send(body) {
  const reply = await fetch(CONFIG.endpoint + "/browser-control", {
    method: "POST",
    headers: {"Authorization": "Bearer " + CONFIG.token, "Content-Type": "application/json"},
    body: JSON.stringify(Object.assign({browserId}, body)),
  });
  return reply.json();
}
async function loop() {
  for (;;) {
    try {
      const poll = await send({action: "poll", name: "Test Chromium", enabled: true});
      for (const id of poll.requests) {
        const claim = await send({action: "claim", id, epoch: poll.epoch});
        if (!claim.command) continue;
        await send({action: "result", id, epoch: poll.epoch,
                    result: {value: {action: claim.command.action, id: claim.command.id}}});
      }
    } catch (e) {
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}
loop();
)";

class ManagedChromium : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium)) GTEST_SKIP() << "Debian's chromium is not installed";
        // The testing-build layout, with Debian's browser behind a wrapper. As root Chromium needs
        // --no-sandbox; the rest keeps it off the network.
        const fs::path chrome = dir / "cache" / "ms-playwright" / "chromium-1200" / "chrome-linux64" / "chrome";
        fs::create_directories(chrome.parent_path());
        std::string flags = "--disable-background-networking --disable-component-update --disable-sync --disable-quic";
        if (::geteuid() == 0) flags += " --no-sandbox";
        write_file(chrome, "#!/bin/sh\nexec " + std::string(kChromium) + " " + flags + " \"$@\"\n");
        fs::permissions(chrome, fs::perms::owner_all);
        fs::create_directories(dir / "extension");
        write_file(dir / "extension" / "manifest.json", kManifest);
        write_file(dir / "extension" / "controller.js", kController);
        AdapterOptions options;
        options.extension_source = dir / "extension";
        options.browser_cache = dir / "cache";
        options.poll_wait = 2s;
        adapter = std::make_shared<BrowserAdapter>(dir / "state", 0, options);
    }
    void TearDown() override {
        // The browser runs in a session of its own: end its whole process group, helpers included.
        if (pid > 0) {
            const pid_t group = ::getpgid(static_cast<pid_t>(pid));
            if (group > 1) ::kill(-group, SIGKILL);
        }
        if (adapter) adapter->close();
    }
    bj::object command(bj::object args) {
        std::atomic<bool> cancelled{false};
        return adapter->execute(args, cancelled);
    }

    TempDir dir;
    std::shared_ptr<BrowserAdapter> adapter;
    std::int64_t pid = 0;
};

TEST_F(ManagedChromium, LaunchConnectsServesAndIsReused) {
    const auto first = command({{"action", "launch"}, {"headless", true}});
    ASSERT_TRUE(first.contains("value")) << json::plain(first);
    const auto& launched = first.at("value").as_object();
    pid = launched.at("pid").as_int64();
    ASSERT_EQ(launched.at("connected"), true) << json::plain(launched) << "\n"
                                              << read_file(dir / "state" / "managed-browser.log");
    ASSERT_EQ(launched.at("browsers").as_array().size(), 1u);
    EXPECT_EQ(launched.at("browsers").at(0).at("name"), "Test Chromium");
    EXPECT_EQ(launched.at("reused"), false);

    const auto status = command({{"action", "status"}}).at("value").as_object();
    EXPECT_EQ(status.at("connected"), true);

    const auto answered = command({{"action", "tabs"}, {"timeoutSeconds", 20.0}});
    ASSERT_TRUE(answered.contains("value")) << json::plain(answered);
    EXPECT_EQ(answered.at("value").at("action"), "tabs");

    const auto again = command({{"action", "launch"}, {"headless", false}}).at("value").as_object();
    EXPECT_EQ(again.at("reused"), true);
    EXPECT_EQ(again.at("pid"), pid);
    EXPECT_EQ(again.at("headless"), true);
    EXPECT_EQ(again.at("connected"), true);
}

}  // namespace
}  // namespace quorlen::testing
