// The release-signing key. Its id is the first 16 hexadecimal digits of the SHA-256 of the key's
// SubjectPublicKeyInfo (DER), as scripts/sign-release names it. Nothing else belongs in this file:
// test programs replace it at link time.
#include "update/trust_root.hpp"

namespace quorlen::update {

namespace {
constexpr TrustedKey kReleaseKeys[] = {
    {"7358c3d7c11befb1", "uehlFI-jeUmuIIBTRpcS_BH6fragbyDWNL3qXNPw-RQ"},
};
}  // namespace

TrustRoot trusted_update_keys() { return kReleaseKeys; }

}  // namespace quorlen::update
