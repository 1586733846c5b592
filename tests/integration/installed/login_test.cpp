// `login --token`, `login --token-stdin` and `logout` of the built program against the test
// gateway: the token is read hidden or from standard input, never shown or stored, and signing out
// leaves the device identity alone.
#include "harness.hpp"
#include "live_gateway.hpp"

#include <gtest/gtest.h>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

const std::string kApiToken = "acct-API-token-0123456789abcdef";
const std::string kFailed = "Agent operation failed (";
const std::string kNotDeleted = "). Existing identity was not deleted.\n";

TEST(Login, EnrollsWithATokenFromStandardInputUnderATrimmedName) {
    AppHarness h;
    LiveGateway gateway(h);
    const std::string long_name = "  " + std::string(130, 'n') + "  ";
    const Outcome o = h.run({"login", "--token-stdin", "--gateway", gateway.origin(), "--name", long_name},
                            "  " + kApiToken + "  \n");
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "{\"enrolled\": true, \"machine_id\": \"machine-7\"}\n");
    const fs::path identity = h.default_state() / "identity.json";
    ASSERT_TRUE(fs::exists(identity));
    for (const std::string& where : {o.out, o.err, read_file(identity)})
        EXPECT_EQ(where.find(kApiToken), std::string::npos);
    bool sent = false;
    for (const auto& e : gateway.exchanges()) {
        if (e.target != "/enroll/token") continue;
        sent = e.headers.at("authorization") == "Bearer " + kApiToken &&
               e.body.find("\"" + std::string(128, 'n') + "\"") != std::string::npos;
    }
    EXPECT_TRUE(sent);

    // Enrolled already: refused, identity as it was.
    const std::string before = read_file(identity);
    const Outcome again = h.run({"login", "--token-stdin", "--gateway", gateway.origin()}, kApiToken + "\n");
    EXPECT_EQ(again.code, 2);
    EXPECT_EQ(again.out, kFailed + "AlreadyExists" + kNotDeleted + "This computer already has a device identity\n");
    EXPECT_EQ(read_file(identity), before);

    // Signing out keeps the device identity.
    write_file(h.default_state() / "desktop-account.json",
               R"({"gateway":")" + gateway.origin() + R"(","client_id":"c","access_token":"a","refresh_token":null})");
    const Outcome out = h.run({"logout", "--gateway", gateway.origin()});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.out, "{\"logged_out\": true}\n");
    EXPECT_FALSE(fs::exists(h.default_state() / "desktop-account.json"));
    EXPECT_EQ(read_file(identity), before);
}

TEST(Login, TokenOptionsAreCheckedBeforeAnythingIsSent) {
    AppHarness h;
    const Outcome empty = h.run({"login", "--token-stdin"}, "   \n");
    EXPECT_EQ(empty.code, 2);
    EXPECT_EQ(empty.out, kFailed + "InvalidValue" + kNotDeleted + "A Token is required\n");
    const Outcome both = h.run({"login", "--token", "--browser"});
    EXPECT_EQ(both.code, 2);
    EXPECT_NE(both.err.find("quorlen-agent: error: "), std::string::npos) << both.err;
    // Without a terminal the hidden prompt refuses rather than read the token visibly.
    const Outcome hidden = h.run({"login", "--token"}, kApiToken + "\n");
    EXPECT_EQ(hidden.code, 2);
    EXPECT_EQ(hidden.out.find(kApiToken), std::string::npos);
    EXPECT_FALSE(fs::exists(h.default_state() / "identity.json"));
}

TEST(Login, TheHiddenPromptReadsTheTokenWithoutEcho) {
    AppHarness h;
    LiveGateway gateway(h);
    const PtyOutcome o = h.run_in_terminal({"login", "--token", "--gateway", gateway.origin()},
                                           {{"Fleet API Token (hidden input): ", kApiToken + "\n"}});
    EXPECT_EQ(o.code, 0) << o.screen;
    EXPECT_EQ(o.screen.find(kApiToken), std::string::npos) << "the token was echoed";
    EXPECT_NE(o.screen.find("{\"enrolled\": true, \"machine_id\": \"machine-7\"}"), std::string::npos) << o.screen;
}

}  // namespace
}  // namespace quorlen::testing
