// The update check: fetch the gateway's release manifest, validate it for one platform, verify its
// signature against the trust root, and compare its version with the running one. Also the cached
// status of the update state folder, which never contacts the gateway.
//
// Blocking (network and files); callable from any thread. Failures propagate: InvalidValue for a
// bad origin or manifest (the rule's message), ConnectionFailure "Update manifest is unavailable"
// for a status other than 200 (a redirect included; none is followed), and the HTTP client's own
// failures for the network.
#pragma once

#include "platform/http_client.hpp"
#include "update/trust_root.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorlen::update {

// How requests reach the gateway; tests and callers with a client of their own pass one.
using HttpPerform = std::function<http::Response(const http::Request&)>;

// The most bytes of a manifest read; a longer answer is refused as "Invalid update manifest".
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct CheckOptions {
    std::string current_version;  // empty: the package version
    std::string target;           // empty: this computer's platform tag
    std::chrono::milliseconds timeout{std::chrono::seconds(12)};
    HttpPerform perform;  // empty: http::perform
    TrustRoot keys = trusted_update_keys();
};

// The origin without its trailing "/". Throws InvalidValue "Gateway must be a public HTTPS
// origin" (no host, or credentials) or "Gateway must be an HTTPS origin" (another scheme, a path,
// a query or a fragment).
std::string update_gateway_origin(std::string_view gateway);

// The check result: checked_at, current_version, latest_version, source_revision, platform,
// available, supported, code_signing, update_key_id and, when supported, artifact.
boost::json::object check_update(std::string_view gateway, const CheckOptions& options = {});

// check_update, then the result written to updates/check.json. A failed check writes nothing.
boost::json::object check_and_record(const std::filesystem::path& state, std::string_view gateway,
                                     const CheckOptions& options = {});

// {"check", "pending", "result"}: the three state files, each null when absent.
boost::json::object cached_update_status(const std::filesystem::path& state);

}  // namespace quorlen::update
