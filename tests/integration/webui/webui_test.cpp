// The web UI in headless Chromium against the real program (webui_flow.mjs), with the TLS test
// gateway and the stand-ins of the installed-program harness: systemctl, and an xdg-open that
// records the page it was asked to open.
#include "../installed/harness.hpp"
#include "../installed/live_gateway.hpp"
#include "support/gateway/oauth_endpoints.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kStandInXdgOpen = R"(#!/bin/sh
# Stand-in for xdg-open: records the page instead of opening a browser.
printf '%s\n' "$1" >> "$STANDIN_XDG_OPEN_LOG"
)";

// A packaged bundle with the web UI beside the program, and the stand-in browser opener.
fs::path packaged_with_webui(AppHarness& harness) {
    const fs::path program = harness.packaged();
    fs::copy(build_dir() / "resources" / "webui", program.parent_path() / "resources" / "webui",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    write_file(harness.dir() / "bin" / "xdg-open", kStandInXdgOpen);
    fs::permissions(harness.dir() / "bin" / "xdg-open", fs::perms::owner_all);
    harness.set_env("STANDIN_XDG_OPEN_LOG", (harness.dir() / "opened.log").string());
    return program;
}

TEST(WebUi, APersonEnrollsRunsTheAgentSwitchesAutostartAndSignsIn) {
    // The shared browser harness, installed into the build tree by the browser.install test.
    const fs::path harness_module = build_dir() / "tests" / "browser" / "npm" / "chromium.mjs";
    const fs::path node = "/usr/bin/node";
    if (!fs::exists(harness_module) || !fs::exists(node))
        GTEST_SKIP() << "node or the browser harness (tests/browser, installed by browser.install) is missing";

    AppHarness harness;
    LiveGateway gateway(harness);
    OAuthEndpoints oauth(gateway.origin(), "machine-7", kDeviceToken);
    // The account sign-in, and an expired token whose enrollment the gateway refuses.
    gateway.serve_first([&oauth](const HttpExchange& exchange) -> std::optional<HttpAnswer> {
        const auto bearer = exchange.headers.find("authorization");
        if (exchange.target == "/enroll/token" && bearer != exchange.headers.end() &&
            bearer->second == "Bearer expired-token")
            return HttpAnswer{401, R"({"error": "token_expired"})"};
        return oauth.handle(exchange);
    });
    const fs::path program = packaged_with_webui(harness);
    harness.set_env("QUORLEN_BROWSER_HARNESS", harness_module.string());
    const fs::path state = harness.dir() / "state";
    harness.track(state);
    const fs::path out = build_dir() / "test-output" / "webui";

    const Outcome flow =
        harness.run({(source_dir() / "tests/integration/webui/webui_flow.mjs").string(), program.string(),
                     state.string(), gateway.origin(), out.string(), (harness.dir() / "opened.log").string()},
                    "", std::chrono::seconds(240), node);
    // Should the script have died before it stopped the program, the program goes now.
    for (const int pid : processes_of(state, "ui")) {
        ADD_FAILURE() << "ui still ran after the flow";
        ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(flow.code, 0) << flow.out << flow.err;
    EXPECT_NE(flow.out.find("web UI flow: ok"), std::string::npos) << flow.out << flow.err;

    // The enrollment used the token the person typed, under the name they gave.
    int enrollments = 0;
    for (const auto& exchange : gateway.exchanges()) {
        if (exchange.target != "/enroll/token") continue;
        ++enrollments;
        if (exchange.headers.at("authorization") == "Bearer enroll-token-good") {
            EXPECT_NE(exchange.body.find("\"Test desk\""), std::string::npos);
        }
    }
    EXPECT_EQ(enrollments, 2);
    // The switch went through the user manager: enabled, then removed.
    const auto calls = harness.systemctl_calls();
    bool enabled = false, disabled = false;
    for (const auto& call : calls) {
        enabled = enabled || call.find("enable") != std::string::npos;
        disabled = disabled || call.find("disable") != std::string::npos;
    }
    EXPECT_TRUE(enabled && disabled) << ::testing::PrintToString(calls);
    EXPECT_TRUE(agents_of(state).empty());
    // Signed in once (no enrollment: the computer already was), then signed out with a revocation.
    EXPECT_EQ(oauth.requests_to("/oauth/token"), 1);
    EXPECT_EQ(oauth.requests_to("/app/api/enroll"), 0);
    EXPECT_EQ(oauth.revoked().size(), 1u);
    EXPECT_FALSE(fs::exists(state / "desktop-account.json"));
    for (const char* shot : {"not-enrolled-1280x800.png", "not-enrolled-390x844.png", "running-1280x800.png",
                             "running-390x844.png", "dark-390x844.png"})
        EXPECT_TRUE(fs::is_regular_file(out / shot)) << shot;
}

}  // namespace
}  // namespace quorlen::testing
