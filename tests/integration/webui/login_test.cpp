// `login` in the system browser, end to end: the program opens the gateway's authorization page
// through a stand-in xdg-open that behaves like a signed-in browser (it follows the gateway's
// redirect to the local callback), and the command ends when the callback has been handled.
#include "../installed/harness.hpp"
#include "../installed/live_gateway.hpp"
#include "support/gateway/oauth_endpoints.hpp"

#include <gtest/gtest.h>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kSignedInBrowser = R"(#!/bin/sh
# Stand-in for xdg-open: a browser whose user is signed in at the gateway.
printf '%s\n' "$1" >> "$STANDIN_XDG_OPEN_LOG"
callback=$(curl -s --max-time 10 --cacert "$SSL_CERT_FILE" -o /dev/null -w '%{redirect_url}' "$1")
[ -n "$callback" ] && curl -s --max-time 10 -o /dev/null "$callback"
exit 0
)";

struct LoginFixture : ::testing::Test {
    AppHarness harness;
    LiveGateway gateway{harness};
    OAuthEndpoints oauth{gateway.origin(), "machine-7", kDeviceToken};
    fs::path state = harness.dir() / "state";

    void SetUp() override {
        gateway.serve_first([this](const HttpExchange& exchange) { return oauth.handle(exchange); });
        write_file(harness.dir() / "bin" / "xdg-open", kSignedInBrowser);
        fs::permissions(harness.dir() / "bin" / "xdg-open", fs::perms::owner_all);
        harness.set_env("STANDIN_XDG_OPEN_LOG", (harness.dir() / "opened.log").string());
    }
    Outcome login() {
        return harness.run({"login", "--state-dir", state.string(), "--gateway", gateway.origin()}, "",
                           std::chrono::seconds(60));
    }
};

TEST_F(LoginFixture, SigningInEnrollsTheComputerAndKeepsNoTokenInSight) {
    const Outcome o = login();
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_TRUE(fs::is_regular_file(state / "desktop-account.json"));
    EXPECT_TRUE(fs::is_regular_file(state / "identity.json")) << "the first sign-in enrolls";
    EXPECT_EQ(oauth.requests_to("/app/api/enroll"), 1);
    for (const auto& token : oauth.issued_tokens()) {
        EXPECT_EQ(o.out.find(token), std::string::npos);
        EXPECT_EQ(o.err.find(token), std::string::npos);
    }
}

TEST_F(LoginFixture, ARefusalAtTheGatewayEndsWithItsMessage) {
    oauth.authorize_with(OAuthEndpoints::Authorize::deny);
    const Outcome o = login();
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "Agent operation failed (OperationError). Existing identity was not deleted.\naccess_denied\n");
    EXPECT_FALSE(fs::exists(state / "desktop-account.json"));
    EXPECT_FALSE(fs::exists(state / "identity.json"));
}

}  // namespace
}  // namespace quorlen::testing
