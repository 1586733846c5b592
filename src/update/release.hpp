// Release manifests: the version rule, the platform tag, the manifest's schema, the canonical
// bytes that the release key signs, and the signature check against a trust root.
//
// Every refusal is an InvalidValue whose message is the rule's own text. Pure functions of their
// arguments (apart from the default platform tag, which asks this computer); callable from any
// thread.
#pragma once

#include "update/trust_root.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::update {

inline constexpr std::string_view kSignatureAlgorithm = "ed25519-v1";  // SIGNATURE_ALGORITHM
inline constexpr int kUpdateSchema = 1;                                // UPDATE_SCHEMA
inline constexpr std::int64_t kMaxArtifactBytes = 134217728;           // MAX_ARTIFACT_BYTES, 128 MiB
inline constexpr std::size_t kMaxArtifacts = 32;

using Version = std::array<std::uint64_t, 3>;

// `major.minor.patch` without leading zeros. Throws "Update versions must use numeric
// major.minor.patch" (also for a part beyond 64 bits, which no release carries).
Version version_tuple(std::string_view value);

// Exactly `length` digits of 0-9 and a-f (revisions, digests).
bool is_lower_hex(std::string_view text, std::size_t length);

// `windows-x64`, `linux-arm64`, ... from the operating system's and the processor's names.
std::string platform_tag(std::string_view system, std::string_view machine);
// This computer's tag.
std::string platform_tag();

// The path at which the gateway serves an artifact: the release's location never changes.
std::string immutable_artifact_path(std::string_view source_revision, std::string_view name);

struct ValidatedRelease {
    boost::json::object manifest;
    std::optional<boost::json::object> artifact;  // the one for the target platform
};

// The manifest's schema, in the documented order of checks, before any signature work.
ValidatedRelease validate_release(const boost::json::value& value, std::string_view target);

// The signed bytes: the manifest without `update_signature` and without every artifact's `url`,
// as canonical JSON (sorted keys, no blanks, ASCII with \u escapes).
std::string canonical_release_bytes(const boost::json::value& release);

// Checks the Ed25519 signature against `keys` and returns the key id that verified it.
std::string verify_release_signature(const boost::json::value& release, TrustRoot keys = trusted_update_keys());

// The key id scripts/sign-release gives a public key: the first 16 hexadecimal digits of the
// SHA-256 of its SubjectPublicKeyInfo (DER).
std::string release_key_id(std::string_view raw_public_key);

// Adds `update_signature_alg`, `update_key_id` and `update_signature` to `release`, signed with the
// PEM private key. What a release build (scripts/sign-release) and the tests do.
boost::json::object sign_release(boost::json::object release, std::string_view private_key_pem);

}  // namespace quorlen::update
