// A release the test gateway serves as a real one: the artifact and a manifest that
// scripts/sign-release signs with the build's test key, which the test-release program variants
// trust.
#pragma once

#include "platform/crypto.hpp"
#include "support/gateway/release_endpoints.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorlen::testing {

// Publishes `artifact` as the linux-x64 artifact `name` of release `version` (the manifest's
// files are written to `dir`).
inline void publish_signed_release(ReleaseEndpoints& releases, const std::filesystem::path& dir,
                                   const std::string& version, const std::string& revision, const std::string& name,
                                   std::string artifact) {
    const std::string url = "/downloads/releases/" + revision + "/" + name;
    const boost::json::object manifest{
        {"version", version},
        {"source_revision", revision},
        {"artifacts", boost::json::array{boost::json::object{{"name", name},
                                                             {"platform", "linux-x64"},
                                                             {"sha256", crypto::sha256_hex(artifact)},
                                                             {"bytes", static_cast<std::int64_t>(artifact.size())},
                                                             {"url", url}}}},
    };
    write_file(dir / "manifest.json", boost::json::serialize(manifest));
    const auto word = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    const std::string command = "QUORLEN_BUILD_DIR=" + word(build_dir()) + " " +
                                word(source_dir() / "scripts" / "sign-release") + " " +
                                word(build_dir() / "test-release-key" / "release-ed25519.pem") + " " +
                                word(dir / "manifest.json") + " " + word(dir / "signed.json") + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    releases.publish_manifest(read_file(dir / "signed.json"));
    releases.publish_artifact(url, std::move(artifact));
}

}  // namespace quorlen::testing
