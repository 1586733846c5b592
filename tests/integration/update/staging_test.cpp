#include "release_server.hpp"

#include "base/json.hpp"
#include "platform/crypto.hpp"
#include "update/check.hpp"
#include "update/staging.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorlen::update {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;
using testing::ArtifactFile;
using testing::kRevision;
using testing::ReleaseServer;
using testing::TempDir;

const ArtifactFile kLinux{"quorlen-agent-0.6.0-linux-x64.run", "linux-x64", std::string(300000, 'L') + "end"};
const ArtifactFile kWindows{"quorlen-agent-0.6.0-setup.exe", "windows-x64", "MZ windows"};
const std::string kArtifactPath = immutable_artifact_path(kRevision, kLinux.name);

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(Staging, StagesTheVerifiedArtifactWithItsPlanAndReusesItOnceVerified) {
    ReleaseServer server;
    TempDir state;
    server.publish(testing::unsigned_manifest("0.6.0", {kLinux, kWindows}), {kLinux, kWindows});
    const bj::object result = stage_update(state.path(), server.origin() + "/", server.options());
    const fs::path staged = fs::canonical(state.path()) / "updates" / kRevision / kLinux.name;
    EXPECT_EQ(result.at("staged"), true);
    EXPECT_EQ(result.at("artifact_path"), bj::value(staged.string()));
    EXPECT_EQ(result.at("available"), true);
    EXPECT_EQ(result.at("update_key_id"), bj::value(server.key.id()));
    EXPECT_EQ(result.at("code_signing"), (bj::object{{"publisher", "Quorlen Test"}}));
    EXPECT_EQ(testing::read_file(staged), kLinux.bytes);
    EXPECT_EQ(mode_of(staged), 0700U);
    EXPECT_EQ(mode_of(staged.parent_path()), 0700U);
    EXPECT_FALSE(fs::exists(staged.string() + ".part"));

    const bj::object plan = *pending_update(state.path());
    std::vector<std::string> keys;
    for (const auto& member : plan) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "current_version", "version", "source_revision",
                                              "platform", "gateway", "artifact", "artifact_path", "staged_at"}));
    EXPECT_EQ(plan.at("gateway"), bj::value(server.origin()));
    EXPECT_EQ(plan.at("artifact").at("sha256"), bj::value(crypto::sha256_hex(kLinux.bytes)));
    const bj::object check = cached_update_status(state.path()).at("check").as_object();
    EXPECT_EQ(check.at("latest_version"), "0.6.0");
    EXPECT_FALSE(check.contains("staged"));

    // Verified: no second download. One byte changed: deleted and fetched again.
    stage_update(state.path(), server.origin(), server.options());
    EXPECT_EQ(server.releases.requests(kArtifactPath), 1);
    std::string changed = kLinux.bytes;
    changed[10] = 'X';
    testing::write_file(staged, changed);
    EXPECT_FALSE(pending_update(state.path()).has_value()) << "a changed artifact still counted as staged";
    stage_update(state.path(), server.origin(), server.options());
    EXPECT_EQ(server.releases.requests(kArtifactPath), 2);
    EXPECT_EQ(testing::read_file(staged), kLinux.bytes);
    EXPECT_TRUE(pending_update(state.path()).has_value());
}

TEST(Staging, NothingToStageForTheSameVersionOrAnotherPlatform) {
    ReleaseServer server;
    TempDir state;
    server.publish(testing::unsigned_manifest("0.5.3", {kLinux}), {kLinux});
    bj::object same = stage_update(state.path(), server.origin(), server.options());
    EXPECT_EQ(same.at("available"), false);
    EXPECT_EQ(same.at("staged"), false);
    EXPECT_FALSE(same.contains("reason"));
    // An older release is never available either: no rollback to it.
    server.publish(testing::unsigned_manifest("0.5.2", {kLinux}), {kLinux});
    EXPECT_EQ(stage_update(state.path(), server.origin(), server.options()).at("available"), false);

    server.publish(testing::unsigned_manifest("0.6.0", {kWindows}), {kWindows});
    const bj::object other = stage_update(state.path(), server.origin(), server.options());
    EXPECT_EQ(other.at("supported"), false);
    EXPECT_FALSE(other.contains("artifact"));
    EXPECT_EQ(other.at("reason"), "platform_not_published");
    EXPECT_EQ(server.releases.requests(kArtifactPath), 0);
    EXPECT_TRUE(cached_update_status(state.path()).at("pending").is_null());
}

TEST(Staging, RefusesEveryBadAnswerWithItsMessageAndInstallsNothing) {
    struct Case {
        const char* what;
        std::function<void(ReleaseServer&)> serve;
        const char* failure;
        bool records_check;
    };
    const bj::object manifest = testing::unsigned_manifest("0.6.0", {kLinux});
    const std::vector<Case> cases{
        {"a shorter artifact",
         [&](ReleaseServer& s) {
             s.publish(manifest, {});
             s.releases.publish_artifact(kArtifactPath, kLinux.bytes.substr(1));
         },
         "InvalidValue: Downloaded update size does not match the manifest", true},
        {"an artifact longer than announced",
         [&](ReleaseServer& s) {
             s.publish(manifest, {});
             s.releases.publish_artifact(kArtifactPath, kLinux.bytes + std::string(4 << 20, 'Z'));
         },
         "InvalidValue: Downloaded update size does not match the manifest", true},
        {"another artifact of the same size",
         [&](ReleaseServer& s) {
             s.publish(manifest, {});
             s.releases.publish_artifact(kArtifactPath, std::string(kLinux.bytes.size(), 'E'));
         },
         "InvalidValue: Downloaded update checksum does not match the manifest", true},
        {"an artifact that is not there", [&](ReleaseServer& s) { s.publish(manifest, {}); },
         "ConnectionFailure: Update artifact is unavailable", true},
        {"a redirected artifact",
         [&](ReleaseServer& s) {
             s.publish(manifest, {});
             s.releases.answer_artifact(kArtifactPath, testing::HttpAnswer{302, ""});
         },
         "ConnectionFailure: Update artifact is unavailable", true},
        {"a redirected manifest",
         [&](ReleaseServer& s) { s.releases.answer_manifest(testing::HttpAnswer{301, ""}); },
         "ConnectionFailure: Update manifest is unavailable", false},
        {"a tampered manifest",
         [&](ReleaseServer& s) {
             bj::object signed_manifest = s.key.sign(manifest);
             signed_manifest["version"] = "9.0.0";
             s.releases.publish_manifest(bj::serialize(signed_manifest));
             s.releases.publish_artifact(kArtifactPath, kLinux.bytes);
         },
         "InvalidValue: Update manifest signature verification failed", false},
        {"a manifest of another key",
         [&](ReleaseServer& s) {
             const testing::ThrowawayKey stranger;
             s.releases.publish_manifest(bj::serialize(stranger.sign(manifest)));
         },
         "InvalidValue: Update manifest is signed by an untrusted key", false},
        {"an endless manifest",
         [&](ReleaseServer& s) { s.releases.publish_manifest("[" + std::string(3 << 20, ' ') + "]"); },
         "InvalidValue: Invalid update manifest", false},
        {"a manifest that is not JSON", [&](ReleaseServer& s) { s.releases.publish_manifest("<html>"); },
         "InvalidValue: Invalid update manifest", false},
    };
    for (const Case& c : cases) {
        ReleaseServer server;
        TempDir state;
        c.serve(server);
        EXPECT_EQ(testing::failure_of([&] { stage_update(state.path(), server.origin(), server.options()); }),
                  c.failure)
            << c.what;
        const fs::path release = state / "updates" / kRevision;
        EXPECT_FALSE(fs::exists(release / kLinux.name)) << c.what;
        EXPECT_FALSE(fs::exists(release / (kLinux.name + ".part"))) << c.what;
        const bj::object status = cached_update_status(state.path());
        EXPECT_TRUE(status.at("pending").is_null()) << c.what;
        EXPECT_EQ(!status.at("check").is_null(), c.records_check) << c.what;
    }
}

TEST(Staging, RefusesLinksInTheUpdateFolder) {
    ReleaseServer server;
    server.publish(testing::unsigned_manifest("0.6.0", {kLinux}), {kLinux});
    TempDir state;
    TempDir elsewhere;
    fs::create_directories(state / "updates");
    fs::create_directory_symlink(elsewhere.path(), state / "updates" / kRevision);
    EXPECT_EQ(testing::failure_of([&] { stage_update(state.path(), server.origin(), server.options()); }),
              "InvalidValue: Release staging directory must not be a symbolic link");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    TempDir linked;
    fs::create_directory_symlink(elsewhere.path(), linked / "updates");
    EXPECT_EQ(testing::failure_of([&] { stage_update(linked.path(), server.origin(), server.options()); }),
              "InvalidValue: Update directory must not be a symbolic link");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(server.releases.requests(kArtifactPath), 0);

    // A link in the artifact's place, even to the right bytes, is never taken for the artifact:
    // it goes (not what it points to) and the artifact is downloaded.
    TempDir planted;
    fs::create_directories(planted / "updates" / kRevision);
    testing::write_file(elsewhere / "same-bytes", kLinux.bytes);
    fs::create_symlink(elsewhere / "same-bytes", planted / "updates" / kRevision / kLinux.name);
    stage_update(planted.path(), server.origin(), server.options());
    EXPECT_EQ(server.releases.requests(kArtifactPath), 1);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(planted / "updates" / kRevision / kLinux.name)));
    EXPECT_EQ(testing::read_file(elsewhere / "same-bytes"), kLinux.bytes);
}

TEST(PendingUpdate, TrustsOnlyAPlanWhoseArtifactStillVerifies) {
    ReleaseServer server;
    TempDir state;
    server.publish(testing::unsigned_manifest("0.6.0", {kLinux}), {kLinux});
    stage_update(state.path(), server.origin(), server.options());
    const fs::path plan_file = state / "updates" / "pending.json";
    const bj::object plan = *pending_update(state.path());
    struct Case {
        const char* what;
        std::function<void(bj::object&)> edit;
    };
    const std::vector<Case> cases{
        {"another digest", [](bj::object& p) { p["artifact"].as_object()["sha256"] = std::string(64, 'a'); }},
        {"another size", [](bj::object& p) { p["artifact"].as_object()["bytes"] = 3; }},
        {"another file", [](bj::object& p) { p["artifact_path"] = "/bin/sh"; }},
        {"a digest of the wrong length", [](bj::object& p) { p["artifact"].as_object()["sha256"] = "abc"; }},
        {"another schema", [](bj::object& p) { p["schema_version"] = 2; }},
        {"no artifact", [](bj::object& p) { p.erase("artifact"); }},
        {"a version that would break the result line", [](bj::object& p) { p["version"] = "1\",\"status\":\"success"; }},
    };
    for (const Case& c : cases) {
        bj::object edited = plan;
        c.edit(edited);
        testing::write_file(plan_file, bj::serialize(edited));
        EXPECT_FALSE(pending_update(state.path()).has_value()) << c.what;
    }
    testing::write_file(plan_file, bj::serialize(plan));
    EXPECT_TRUE(pending_update(state.path()).has_value());
}

}  // namespace
}  // namespace quorlen::update
