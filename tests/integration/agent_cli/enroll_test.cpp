// enroll, report-info and the command line's usage and failure paths, through the real program.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

const std::string kFailureLine =
    "Agent failed (InvalidValue); verify configuration, identity, and gateway availability.\n";

TEST(AgentCliEnroll, EnrollsOnceWithATokenFile) {
    Harness h;
    write_file(h.dir() / "token.json", "\xEF\xBB\xBF{\"enrollment_token\": \"" + kEnrollmentToken + "\"}");
    auto outcome = h.cli({"enroll", "--gateway", h.gateway().origin() + "/", "--identity", h.identity().string(),
                          "--token-file", (h.dir() / "token.json").string()});
    EXPECT_EQ(outcome.code, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out,
              "Enrolled machine_id=" + kMachineId + "; credentials stored in the specified identity file.\n");
    EXPECT_FALSE(outcome.shows_secret());

    auto stored = bj::parse(read_file(h.identity())).as_object();
    EXPECT_EQ(stored.at("gateway"), bj::value(h.gateway().origin()));
    EXPECT_EQ(stored.at("token"), bj::value(kDeviceToken));
    struct stat st {};
    ASSERT_EQ(::stat(h.identity().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto exchanges = h.fleet().exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].target, "/enroll");
    EXPECT_EQ(bj::parse(exchanges[0].body).at("enrollment_token"), bj::value(kEnrollmentToken));

    // A second enrollment to the same file fails without contacting the gateway.
    auto again = h.cli({"enroll", "--gateway", h.gateway().origin(), "--identity", h.identity().string(),
                        "--token-file", (h.dir() / "token.json").string()});
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.out.find("Agent failed ("), std::string::npos);
    EXPECT_EQ(h.fleet().exchanges().size(), 1u);
}

TEST(AgentCliEnroll, AccountTokenWithDisplayName) {
    Harness h;
    write_file(h.dir() / "token.json", "{\"token\": \"" + kEnrollmentToken + "\"}");
    auto outcome = h.cli({"enroll", "--gateway", h.gateway().origin(), "--api-token", "--name", "Build box",
                          "--identity", h.identity().string(), "--token-file", (h.dir() / "token.json").string()});
    EXPECT_EQ(outcome.code, 0) << outcome.out << outcome.err;
    auto exchanges = h.fleet().exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].target, "/enroll/token");
    EXPECT_EQ(exchanges[0].headers.at("authorization"), "Bearer " + kEnrollmentToken);
    EXPECT_EQ(bj::parse(exchanges[0].body).at("name"), bj::value("Build box"));
    EXPECT_FALSE(outcome.shows_secret());
}

TEST(AgentCliEnroll, BadTokenFilesCreateNoIdentity) {
    Harness h;
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> extra;
    } cases[] = {
        {"not JSON", "enrollment_token=" + kEnrollmentToken, {}},
        {"lacks the key", "{\"token\": \"" + kEnrollmentToken + "\"}", {}},
        {"account key missing", "{\"enrollment_token\": \"" + kEnrollmentToken + "\"}", {"--api-token"}},
        {"not a string", "{\"enrollment_token\": 12345}", {}},
        {"not an object", "[\"" + kEnrollmentToken + "\"]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(h.dir() / "token.json", c.content);
        std::vector<std::string> args{"enroll",
                                      "--gateway",
                                      h.gateway().origin(),
                                      "--identity",
                                      h.identity().string(),
                                      "--token-file",
                                      (h.dir() / "token.json").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto outcome = h.cli(args);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.out, kFailureLine);
        EXPECT_FALSE(outcome.shows_secret());
        EXPECT_FALSE(fs::exists(h.identity()));
    }
    EXPECT_TRUE(h.fleet().exchanges().empty());
}

TEST(AgentCliEnroll, NoTerminalNoPrompt) {
    Harness h;
    // Without a token file the token is read from the terminal only, and the child has none.
    auto outcome = h.cli({"enroll", "--gateway", h.gateway().origin(), "--identity", h.identity().string()});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out, "Agent failed (NoTerminal); verify configuration, identity, and gateway availability.\n");
    EXPECT_FALSE(fs::exists(h.identity()));
}

TEST(AgentCliUsage, MalformedCommandLinesPrintTheUsage) {
    Harness h;
    const std::vector<std::vector<std::string>> cases{
        {},
        {"frobnicate"},
        {"run"},  // --identity is required
        {"run", "--identity", "x", "--bogus"},
        {"enroll", "--identity", "x"},  // --gateway is required
        {"report-info", "--identity", "x", "run"},
    };
    for (const auto& args : cases) {
        auto outcome = h.cli(args);
        EXPECT_EQ(outcome.code, 2) << ::testing::PrintToString(args);
        EXPECT_NE(outcome.err.find("quorlen-agent"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    auto help = h.cli({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* text : {"enroll", "run", "report-info", "Pair this machine once; never prints the device token"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

TEST(AgentCliReportInfo, RefreshesAndReportsRefusal) {
    Harness h;
    h.write_identity();
    auto outcome = h.cli({"report-info", "--identity", h.identity().string(), "--workspace", h.dir().string()});
    EXPECT_EQ(outcome.code, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "Latest device information updated; identity unchanged.\n");
    auto exchanges = h.fleet().exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].target, "/agent/" + kMachineId + "/info");

    h.fleet().accept_device_info(false);
    auto refused = h.cli({"report-info", "--identity", h.identity().string()});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.out,
              "Agent failed (OperationError); verify configuration, identity, and gateway availability.\n");
    EXPECT_FALSE(outcome.shows_secret() || refused.shows_secret());
}

TEST(AgentCliRun, MissingIdentityOrEnvFileFails) {
    Harness h;
    auto outcome = h.cli({"run", "--identity", h.identity().string()});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out.rfind("Agent failed (", 0), 0u) << outcome.out;
    h.write_identity();
    auto no_env = h.cli({"run", "--identity", h.identity().string(), "--env-file", h.env_file().string()});
    EXPECT_EQ(no_env.code, 2);
    EXPECT_EQ(no_env.out.rfind("Agent failed (", 0), 0u) << no_env.out;
    EXPECT_EQ(h.gateway().connections(), 0);
}

}  // namespace
}  // namespace quorlen::testing
