// The update road end to end with real parts only: a bundle of the program linked with the test
// trust root, installed by its installer into a temporary home; a state directory enrolled
// against the TLS test gateway; a newer release (a variant of the same objects) whose installer
// the gateway serves under a manifest signed with the test key. `update apply` hands off to the
// real Linux helper, which runs that installer, self-tests and starts the new program, or rolls
// back to the old one and starts it again.
#include "bundle_support.hpp"
#include "integration/installed/harness.hpp"
#include "integration/installed/live_gateway.hpp"
#include "integration/installed/signed_release.hpp"

#include "core/package_version.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <chrono>
#include <iostream>
#include <thread>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kRevision = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
const std::string kOld = "quorlen-agent-test-release";

// One installation of the old release for the current user, enrolled and updated through the
// gateway. `prefix` empty: the installer's default prefix under the temporary home.
class Road {
public:
    explicit Road(const std::optional<fs::path>& prefix = std::nullopt)
        : root_(prefix.value_or(h_.home() / ".local" / "share" / "quorlen-agent")) {
        const PtyOutcome enrolled = h_.run_in_terminal(
            {"setup", "--gateway", gateway_.origin(), "--state-dir", state_.string()},
            {{"Fleet API Token (hidden input): ", "acct-API-token-0123456789abcdef\n"}, {"[Y/n] ", "n\n"}});
        EXPECT_EQ(enrolled.code, 0) << enrolled.screen;
        EXPECT_TRUE(fs::is_regular_file(state_ / "identity.json")) << enrolled.screen;
        h_.track(state_);
        std::vector<std::string> args{packaged_bundle(kOld).installer.string()};
        if (prefix) args.insert(args.end(), {"--prefix", prefix->string()});
        args.emplace_back("--no-setup");
        const Outcome installed = h_.run(args, "", 90s, fs::path("/bin/sh"));
        EXPECT_EQ(installed.code, 0) << installed.out << installed.err;
        EXPECT_EQ(version_of(exe()), std::string(kPackageVersion) + "\n");
    }

    AppHarness& harness() { return h_; }
    const fs::path& root() const { return root_; }
    fs::path exe() const { return root_ / "app" / "quorlen-agent"; }
    std::string version_of(const fs::path& program) { return h_.run({"--version"}, "", 30s, program).out; }

    // Publishes the bundle of `program` as release 0.6.0 and applies it with the installed program;
    // answers result.json once the helper wrote it (bounded wait).
    std::optional<bj::object> apply(const std::string& program) {
        const PackagedBundle& next = packaged_bundle(program);
        publish_signed_release(gateway_.releases, h_.dir(), "0.6.0", kRevision, next.installer.filename().string(),
                               read_file(next.installer));
        applied_at_ = Clock::now();
        const Outcome o =
            h_.run({"update", "apply", "--state-dir", state_.string(), "--gateway", gateway_.origin()}, "", 90s, exe());
        EXPECT_EQ(o.out, "{\"scheduled\": true, \"version\": \"0.6.0\", \"mode\": \"automatic\"}\n") << o.err;
        const fs::path result = state_ / "updates" / "result.json";
        for (auto until = Clock::now() + 180s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
            std::error_code ec;
            if (fs::is_regular_file(result, ec)) return bj::parse(read_file(result)).as_object();
        }
        ADD_FAILURE() << "the helper wrote no result.json";
        return std::nullopt;
    }

    // Waits (bounded) until the installed program's `status` shows one agent of this state
    // directory running from <root>/app, and answers that status.
    bj::object running_status() {
        bj::object status;
        for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
            const Outcome o = h_.run({"status", "--json", "--state-dir", state_.string()}, "", 30s, exe());
            if (o.code != 0) continue;
            status = bj::parse(o.out).as_object();
            const auto& pids = status.at("service").at("pids").as_array();
            std::error_code ec;
            if (pids.size() == 1 &&
                fs::read_symlink("/proc/" + std::to_string(pids[0].as_int64()) + "/exe", ec) == fs::canonical(exe()))
                return status;
        }
        ADD_FAILURE() << "no agent of the installed program answered: " << bj::serialize(status);
        return status;
    }
    // Starts the installed program's agent and waits until it answers.
    void start_old() {
        EXPECT_EQ(h_.run({"start", "--state-dir", state_.string()}, "", 30s, exe()).code, 0);
        EXPECT_EQ(running_status().at("version"), kPackageVersion);
    }
    Clock::duration since_apply() const { return Clock::now() - applied_at_; }

    std::vector<fs::path> failed_copies() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(root_))
            if (e.path().filename().string().starts_with("failed-update-")) found.push_back(e.path());
        return found;
    }
    const fs::path& state() const { return state_; }

private:
    AppHarness h_;
    LiveGateway gateway_{h_};
    fs::path state_ = h_.dir() / "state";
    fs::path root_;
    Clock::time_point applied_at_;
};

TEST(UpdateRoad, InstallsSelfTestsAndStartsTheNewRelease) {
    // The default prefix with the old agent running, as a person applies an update; and, with no
    // agent running, a prefix chosen at installation, which the helper must update in place.
    for (const bool own_prefix : {false, true}) {
        SCOPED_TRACE(own_prefix ? "own prefix" : "default prefix");
        TempDir elsewhere;
        Road road(own_prefix ? std::optional<fs::path>(elsewhere / "agent") : std::nullopt);
        if (!own_prefix) road.start_old();
        const auto result = road.apply("quorlen-agent-test-release-next");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->at("status"), "success");
        EXPECT_EQ(result->at("version"), "0.6.0");
        const bj::object status = road.running_status();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(road.since_apply());
        std::cout << "update apply to the new version answering status (" << (own_prefix ? "own" : "default")
                  << " prefix): " << took.count() << " ms\n";
        EXPECT_EQ(status.at("version"), "0.6.0");
        EXPECT_EQ(status.at("identity").at("machine_id"), "machine-7");
        EXPECT_EQ(road.version_of(road.exe()), "0.6.0\n");
        EXPECT_EQ(bj::parse(read_file(road.root() / "installation.json")).at("version"), "0.6.0");
        EXPECT_FALSE(fs::exists(road.root() / "previous-update"));
        EXPECT_TRUE(road.failed_copies().empty());
        EXPECT_FALSE(fs::exists(road.state() / "updates" / "pending.json"));
        if (own_prefix) {
            EXPECT_FALSE(fs::exists(road.harness().home() / ".local" / "share" / "quorlen-agent"));
        }
    }
}

TEST(UpdateRoad, ANewReleaseThatFailsItsSelfTestLeavesTheOldOneRunning) {
    struct Case {
        const char* program;
        const char* status;
        bool rolled_back;  // else the installer refused it before replacing anything
    };
    for (const Case& c : {Case{"quorlen-agent-test-release-next-fails-installed", "rolled_back", true},
                          Case{"quorlen-agent-test-release-next-broken", "failed", false}}) {
        SCOPED_TRACE(c.program);
        Road road;
        const auto result = road.apply(c.program);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->at("status"), c.status);
        EXPECT_EQ(result->at("version"), "0.6.0");
        EXPECT_EQ(road.running_status().at("version"), kPackageVersion);
        EXPECT_EQ(road.version_of(road.exe()), std::string(kPackageVersion) + "\n");
        EXPECT_FALSE(fs::exists(road.root() / "previous-update"));
        // The plan stays for a later attempt.
        EXPECT_TRUE(fs::exists(road.state() / "updates" / "pending.json"));
        const auto failed = road.failed_copies();
        ASSERT_EQ(failed.size(), c.rolled_back ? 1U : 0U);
        if (c.rolled_back) {
            EXPECT_EQ(road.version_of(failed[0] / "quorlen-agent"), "0.6.0\n");
        }
    }
}

}  // namespace
}  // namespace quorlen::testing
