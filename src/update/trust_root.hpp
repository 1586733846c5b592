// The trust root of client updates (TRUSTED_UPDATE_KEYS): the release-signing keys whose manifest
// signatures this program accepts, by key id.
//
// The definition lies alone in trust_root.cpp, so a test program links a trust root of its own in
// its place (one small object and a link, never a second build), and no other symbol of the
// program comes with it. The private halves never enter the repository.
#pragma once

#include <span>
#include <string_view>

namespace quorlen::update {

struct TrustedKey {
    std::string_view key_id;      // 16 lower-case hexadecimal digits
    std::string_view public_key;  // raw 32-byte Ed25519 key, unpadded base64url (43 characters)
};

using TrustRoot = std::span<const TrustedKey>;

// The keys built into this program.
TrustRoot trusted_update_keys();

}  // namespace quorlen::update
