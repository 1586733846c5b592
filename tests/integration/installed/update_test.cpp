// The `update` action end to end: the packaged program linked with the build's test trust root
// checks, stages and applies a release that scripts/sign-release signed with the test key, served
// by the test gateway; the Linux helper then installs it with a stand-in installer.
#include "harness.hpp"
#include "live_gateway.hpp"
#include "signed_release.hpp"

#include "support/test_support.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

const std::string kRevision = "fedcba9876543210fedcba9876543210fedcba98";
const std::string kName = "quorlen-agent-0.6.0-linux-x64.run";

// Installs a stand-in new program that logs its calls, keeping the old one as previous-update.
const std::string kInstaller =
    "#!/bin/sh\n"
    "[ $# -eq 3 ] && [ \"$1\" = --prefix ] && [ \"$2\" = \"$STANDIN_ROOT\" ] && [ \"$3\" = --no-setup ] || exit 64\n"
    "mv \"$STANDIN_ROOT/app\" \"$STANDIN_ROOT/previous-update\" || exit 4\n"
    "mkdir \"$STANDIN_ROOT/app\"\n"
    "printf '#!/bin/sh\\necho \"new $*\" >> \"$STANDIN_LOG\"\\n' > \"$STANDIN_ROOT/app/quorlen-agent\"\n"
    "chmod 700 \"$STANDIN_ROOT/app/quorlen-agent\"\n";

bj::object printed(const Outcome& o) {
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    return bj::parse(o.out).as_object();
}

TEST(UpdateAction, ChecksStagesAndAppliesARelease) {
    AppHarness h;
    LiveGateway gateway(h);
    const fs::path program = h.packaged(std::nullopt, "quorlen-agent-test-release");
    const fs::path root = program.parent_path().parent_path();
    const fs::path state = h.dir() / "state";
    h.set_env("STANDIN_ROOT", root.string());
    h.set_env("STANDIN_LOG", (h.dir() / "calls.log").string());
    publish_signed_release(gateway.releases, h.dir(), "0.6.0", kRevision, kName, kInstaller);
    auto update = [&](const std::string& mode, const fs::path& with) {
        return h.run({"update", mode, "--state-dir", state.string(), "--gateway", gateway.origin()}, "", 30s, with);
    };

    EXPECT_EQ(update("status", program).out, "{\"check\": null, \"pending\": null, \"result\": null}\n");
    const bj::object check = printed(update("check", program));
    EXPECT_EQ(check.at("available"), true);
    EXPECT_EQ(check.at("latest_version"), "0.6.0");
    // The released program trusts only the release key.
    EXPECT_EQ(update("check", build_dir() / "quorlen-agent").out,
              "Agent operation failed (InvalidValue). Existing identity was not deleted.\n"
              "Update manifest is signed by an untrusted key\n");

    const Outcome applied = update("apply", program);
    EXPECT_EQ(applied.out, "{\"scheduled\": true, \"version\": \"0.6.0\", \"mode\": \"automatic\"}\n");
    // The helper runs once the command has ended; wait for its result (bounded).
    std::optional<bj::object> result;
    for (int i = 0; i < 300 && !result; ++i) {
        std::this_thread::sleep_for(100ms);
        // The installed program is being replaced; the status needs no trust root.
        const bj::object status = printed(update("status", build_dir() / "quorlen-agent"));
        if (!status.at("result").is_null()) result = status;
    }
    ASSERT_TRUE(result.has_value()) << "no result.json";
    EXPECT_EQ(result->at("result").at("status"), "success");
    EXPECT_TRUE(result->at("pending").is_null());
    EXPECT_EQ(read_file(h.dir() / "calls.log"),
              "new self-test\nnew start --state-dir " + fs::canonical(state).string() + "\n");
}

TEST(UpdateAction, AProgramAsNewAsTheReleaseFindsNothingToStageOrApply) {
    AppHarness h;
    LiveGateway gateway(h);
    const fs::path next = build_dir() / "quorlen-agent-test-release-next";
    const fs::path state = h.dir() / "state";
    publish_signed_release(gateway.releases, h.dir(), "0.6.0", kRevision, kName, kInstaller);
    EXPECT_EQ(h.run({"--version"}, "", 30s, next).out, "0.6.0\n");
    auto update = [&](const std::string& mode, const fs::path& with) {
        return h.run({"update", mode, "--state-dir", state.string(), "--gateway", gateway.origin()}, "", 30s, with);
    };
    const bj::object check = printed(update("check", next));
    EXPECT_EQ(check.at("current_version"), "0.6.0");
    EXPECT_EQ(check.at("available"), false);
    EXPECT_EQ(printed(update("download", next)).at("staged"), false);

    // A plan staged by the older program is not applied by the newer one: that would downgrade it.
    EXPECT_EQ(printed(update("download", build_dir() / "quorlen-agent-test-release")).at("staged"), true);
    const fs::path program = h.packaged(std::nullopt, "quorlen-agent-test-release-next");
    EXPECT_EQ(update("apply", program).out,
              "Agent operation failed (OperationError). Existing identity was not deleted.\n"
              "No verified staged update is available\n");
    EXPECT_FALSE(fs::exists(state / "updates" / "apply-update.sh"));
}

}  // namespace
}  // namespace quorlen::testing
