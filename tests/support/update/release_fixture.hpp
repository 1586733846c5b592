// Release manifests for tests: an unsigned manifest of given artifacts, a throw-away key pair and
// its one-key trust root, and signing as scripts/sign-release signs. Header-only so that only the
// tests that link the update library see it.
#pragma once

#include "platform/crypto.hpp"
#include "platform/ed25519.hpp"
#include "update/release.hpp"
#include "update/trust_root.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quorlen::testing {

inline const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";

struct ArtifactFile {
    std::string name;
    std::string platform;
    std::string bytes;  // the artifact's content
};

inline boost::json::object artifact_entry(const ArtifactFile& a, const std::string& revision = kRevision) {
    return boost::json::object{{"name", a.name},
                               {"platform", a.platform},
                               {"sha256", crypto::sha256_hex(a.bytes)},
                               {"bytes", static_cast<std::int64_t>(a.bytes.size())},
                               {"url", update::immutable_artifact_path(revision, a.name)}};
}

inline boost::json::object unsigned_manifest(const std::string& version, const std::vector<ArtifactFile>& artifacts,
                                             const std::string& revision = kRevision) {
    boost::json::array list;
    for (const auto& a : artifacts) list.push_back(artifact_entry(a, revision));
    return boost::json::object{{"version", version},
                               {"source_revision", revision},
                               {"artifacts", std::move(list)},
                               {"code_signing", boost::json::object{{"publisher", "Quorlen Test"}}}};
}

// A key pair made now, and the trust root that names it. Keep it alive while `root()` is used.
class ThrowawayKey {
public:
    ThrowawayKey()
        : pem_(crypto::ed25519_generate_pem()),
          public_(crypto::base64url_encode_unpadded(crypto::ed25519_public_key(pem_))),
          id_(update::release_key_id(crypto::ed25519_public_key(pem_))),
          keys_{update::TrustedKey{id_, public_}} {}
    ThrowawayKey(const ThrowawayKey&) = delete;
    ThrowawayKey& operator=(const ThrowawayKey&) = delete;

    const std::string& pem() const { return pem_; }
    const std::string& id() const { return id_; }
    update::TrustRoot root() const { return keys_; }
    boost::json::object sign(boost::json::object manifest) const {
        return update::sign_release(std::move(manifest), pem_);
    }

private:
    std::string pem_;
    std::string public_;
    std::string id_;
    std::vector<update::TrustedKey> keys_;
};

}  // namespace quorlen::testing
