#include "base/errors.hpp"
#include "base/json.hpp"
#include "support/update/release_fixture.hpp"
#include "update/release.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorlen::update {
namespace {
namespace bj = boost::json;
using testing::ArtifactFile;
using testing::ThrowawayKey;

std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const InvalidValue& e) {
        return e.what();
    }
    return "(accepted)";
}

const std::vector<ArtifactFile> kArtifacts{{"quorlen-agent-linux-x64.run", "linux-x64", "linux bytes"},
                                           {"quorlen-agent-setup.exe", "windows-x64", "windows bytes"}};

TEST(Version, ParsesTriplesAndRefusesEverythingElse) {
    EXPECT_EQ(version_tuple("0.5.3"), (Version{0, 5, 3}));
    EXPECT_EQ(version_tuple("10.0.12"), (Version{10, 0, 12}));
    EXPECT_LT(version_tuple("0.9.9"), version_tuple("0.10.0"));
    for (const char* bad : {"1.02.0", "1.2", "1.2.3.4", "", "1..2", "v1.2.3", "1.2.3-rc1", " 1.2.3", "1.2.-3",
                            "99999999999999999999.0.0"}) {
        EXPECT_EQ(refusal([&] { version_tuple(bad); }), "Update versions must use numeric major.minor.patch") << bad;
    }
}

TEST(PlatformTag, MapsSystemAndProcessorNames) {
    EXPECT_EQ(platform_tag("Linux", "x86_64"), "linux-x64");
    EXPECT_EQ(platform_tag("Linux", "AArch64"), "linux-arm64");
    EXPECT_EQ(platform_tag("Windows", "AMD64"), "windows-x64");
    EXPECT_EQ(platform_tag("Darwin", "arm64"), "macos-arm64");
    EXPECT_EQ(refusal([] { platform_tag("Windows", "ARM64"); }), "Windows updater currently supports x64 only");
    EXPECT_EQ(refusal([] { platform_tag("FreeBSD", "amd64"); }), "Unsupported update platform");
    EXPECT_EQ(refusal([] { platform_tag("Linux", "riscv64"); }), "Unsupported update platform");
}

TEST(Validation, RefusesEachSchemaFaultWithItsMessage) {
    struct Case {
        const char* what;
        std::function<void(bj::object&)> change;
        const char* message;
    };
    auto artifact = [](bj::object& m) -> bj::object& { return m["artifacts"].as_array()[0].as_object(); };
    const std::vector<Case> cases{
        {"revision upper case", [](bj::object& m) { m["source_revision"] = std::string(40, 'A'); },
         "Invalid update source revision"},
        {"revision short", [](bj::object& m) { m["source_revision"] = "abc"; }, "Invalid update source revision"},
        {"version number", [](bj::object& m) { m["version"] = 1; }, "Invalid update version"},
        {"version leading zero", [](bj::object& m) { m["version"] = "1.02.0"; },
         "Update versions must use numeric major.minor.patch"},
        {"artifacts object", [](bj::object& m) { m["artifacts"] = bj::object{}; }, "Invalid update artifact list"},
        {"33 artifacts", [](bj::object& m) { m["artifacts"] = bj::array(33, bj::object{}); },
         "Invalid update artifact list"},
        {"artifact text", [](bj::object& m) { m["artifacts"].as_array()[0] = "x"; }, "Invalid update artifact"},
        {"same platform twice", [&](bj::object& m) { artifact(m)["platform"] = "windows-x64"; },
         "Invalid update artifact metadata"},
        {"bytes 0", [&](bj::object& m) { artifact(m)["bytes"] = 0; }, "Invalid update artifact metadata"},
        {"bytes over 128 MiB", [&](bj::object& m) { artifact(m)["bytes"] = 134217729; },
         "Invalid update artifact metadata"},
        {"bytes true", [&](bj::object& m) { artifact(m)["bytes"] = true; }, "Invalid update artifact metadata"},
        {"bytes double", [&](bj::object& m) { artifact(m)["bytes"] = 11.0; }, "Invalid update artifact metadata"},
        {"sha256 upper case", [&](bj::object& m) { artifact(m)["sha256"] = std::string(64, 'A'); },
         "Invalid update artifact metadata"},
        {"sha256 of 63 digits", [&](bj::object& m) { artifact(m)["sha256"] = std::string(63, 'a'); },
         "Invalid update artifact metadata"},
        {"sha256 of 128 digits", [&](bj::object& m) { artifact(m)["sha256"] = std::string(128, 'a'); },
         "Invalid update artifact metadata"},
        {"name with slash", [&](bj::object& m) { artifact(m)["name"] = "../evil"; },
         "Invalid update artifact metadata"},
        {"name of 181", [&](bj::object& m) { artifact(m)["name"] = std::string(181, 'a'); },
         "Invalid update artifact metadata"},
        {"unknown platform", [&](bj::object& m) { artifact(m)["platform"] = "linux-mips"; },
         "Invalid update artifact metadata"},
        {"url elsewhere", [&](bj::object& m) { artifact(m)["url"] = "https://elsewhere.example/x.run"; },
         "Update manifest contains a non-immutable artifact URL"},
    };
    const bj::object good = testing::unsigned_manifest("0.6.0", kArtifacts);
    EXPECT_EQ(refusal([] { validate_release(bj::array{}, "linux-x64"); }), "Invalid update manifest");
    for (const Case& c : cases) {
        bj::object manifest = good;
        c.change(manifest);
        EXPECT_EQ(refusal([&] { validate_release(manifest, "linux-x64"); }), c.message) << c.what;
    }
}

TEST(Validation, SelectsThisPlatformsArtifact) {
    const bj::object manifest = testing::unsigned_manifest("0.6.0", kArtifacts);
    EXPECT_EQ(validate_release(manifest, "windows-x64").artifact->at("name"), "quorlen-agent-setup.exe");
    EXPECT_FALSE(validate_release(manifest, "linux-arm64").artifact.has_value());
}

TEST(CanonicalBytes, LeaveOutTheSignatureAndUrlsAndEscapeNonAscii) {
    bj::object manifest = testing::unsigned_manifest("0.6.0", {kArtifacts[0]});
    manifest["update_signature"] = "sig";
    manifest["code_signing"] = bj::object{{"z", 1}, {"a", "\u00e9"}};
    const std::string bytes = canonical_release_bytes(manifest);
    EXPECT_EQ(bytes.find("update_signature\""), std::string::npos);
    EXPECT_EQ(bytes.find("\"url\""), std::string::npos);
    EXPECT_NE(bytes.find(R"("code_signing":{"a":"\u00e9","z":1})"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.rfind(R"({"artifacts":[{"bytes":11,)", 0), 0U) << bytes;
    bj::object moved = manifest;
    moved["artifacts"].as_array()[0].as_object()["url"] = "/elsewhere";
    EXPECT_EQ(canonical_release_bytes(moved), bytes);
    EXPECT_EQ(refusal([&] {
                  bj::object m = manifest;
                  m["extra"] = std::numeric_limits<double>::infinity();
                  canonical_release_bytes(m);
              }),
              "Update manifest is not canonical JSON");
}

TEST(Signature, AcceptsOnlyTheTrustedKeysSignatureOverEverySignedField) {
    const ThrowawayKey key;
    const bj::object good = key.sign(testing::unsigned_manifest("0.6.0", kArtifacts));
    EXPECT_EQ(verify_release_signature(good, key.root()), key.id());
    // The program's own trust root does not know this key.
    EXPECT_EQ(refusal([&] { verify_release_signature(good); }), "Update manifest is signed by an untrusted key");

    const ThrowawayKey other;
    struct Case {
        const char* what;
        std::function<void(bj::object&)> change;
        const char* message;
    };
    const std::vector<Case> cases{
        {"other algorithm", [](bj::object& m) { m["update_signature_alg"] = "rsa-pss-v1"; },
         "Update manifest is not signed with a supported algorithm"},
        {"no algorithm", [](bj::object& m) { m.erase("update_signature_alg"); },
         "Update manifest is not signed with a supported algorithm"},
        {"unknown key id", [](bj::object& m) { m["update_key_id"] = "0000000000000000"; },
         "Update manifest is signed by an untrusted key"},
        {"key id number", [](bj::object& m) { m["update_key_id"] = 7; },
         "Update manifest is signed by an untrusted key"},
        {"no signature", [](bj::object& m) { m.erase("update_signature"); }, "Update manifest signature is missing"},
        {"signature blank", [](bj::object& m) { m["update_signature"] = ""; }, "Invalid update signature encoding"},
        {"signature with space",
         [](bj::object& m) { m["update_signature"] = " " + std::string(m["update_signature"].as_string()); },
         "Invalid update signature encoding"},
        {"signature not base64url", [](bj::object& m) { m["update_signature"] = "a+b/"; },
         "Invalid update signature encoding"},
        {"signature short", [](bj::object& m) { m["update_signature"] = crypto::base64url_encode_unpadded("short"); },
         "Invalid update signature length"},
        {"version raised", [](bj::object& m) { m["version"] = "9.9.9"; },
         "Update manifest signature verification failed"},
        {"code signing changed", [](bj::object& m) { m["code_signing"] = nullptr; },
         "Update manifest signature verification failed"},
        {"unknown key added", [](bj::object& m) { m["note"] = "x"; }, "Update manifest signature verification failed"},
        {"digest swapped",
         [](bj::object& m) { m["artifacts"].as_array()[0].as_object()["sha256"] = std::string(64, 'b'); },
         "Update manifest signature verification failed"},
        {"signed by another key",
         [&](bj::object& m) {
             const bj::object resigned = other.sign(m);
             m["update_signature"] = resigned.at("update_signature");
         },
         "Update manifest signature verification failed"},
    };
    for (const Case& c : cases) {
        bj::object manifest = good;
        c.change(manifest);
        EXPECT_EQ(refusal([&] { verify_release_signature(manifest, key.root()); }), c.message) << c.what;
    }
    bj::object moved = good;
    moved["artifacts"].as_array()[0].as_object()["url"] = "/elsewhere";
    EXPECT_EQ(verify_release_signature(moved, key.root()), key.id());
}

}  // namespace
}  // namespace quorlen::update
