// The device identity: the gateway a computer belongs to, its machine id and its device credential.
//
// `AgentConfig` is that identity (not the agent's settings): an immutable, validated record. `identity.json` holds it on one line,
// created exclusively and owner-only, never replaced. `enroll` and `enroll_with_token` obtain a
// new identity from the gateway over HTTPS and store it. The credential never appears in a
// message, in the printable form or in a log; enrollment and API tokens are never stored.
//
// Everything here blocks its caller (file and network I/O): call it off the event loop.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace quorlen::platform {
class FileAcl;
}

namespace quorlen::agent {

// Applies the gateway origin rule and drops trailing slashes. Throws InvalidValue
// "Gateway must be an HTTPS origin without credentials, path, query or fragment".
std::string normalise_gateway(std::string_view gateway);

class AgentConfig {
public:
    // Validates and normalises; throws InvalidValue with the rule's message.
    AgentConfig(std::string_view gateway, std::string_view machine_id, std::string_view token);

    const std::string& gateway() const noexcept { return gateway_; }
    const std::string& machine_id() const noexcept { return machine_id_; }
    const std::string& token() const noexcept { return token_; }

    // wss://<host[:port]>/agent/<machine_id>
    std::string websocket_url() const;

    // The exact text of identity.json.
    std::string to_file_text() const;

    // Reads identity.json. Missing or unreadable file: OsError; not JSON, a missing key or an
    // invalid value: InvalidValue.
    static AgentConfig load(const std::filesystem::path& path);
    // The record from the text of identity.json (InvalidValue when it is not one).
    static AgentConfig parse_file_text(std::string_view text);

    // Creates identity.json exclusively (mode 0600, parent folders 0700 when created); never
    // replaces an existing file or follows a symbolic link. Throws OsError (EEXIST when present).
    void save_new(const std::filesystem::path& path) const;
    void save_new(const std::filesystem::path& path, platform::FileAcl& acl) const;

    friend bool operator==(const AgentConfig&, const AgentConfig&) = default;

private:
    std::string gateway_;
    std::string machine_id_;
    std::string token_;
    std::string netloc_;
};

// Printable form without the credential.
std::ostream& operator<<(std::ostream& out, const AgentConfig& config);

// Enrollment with a one-time enrollment token (POST <gateway>/enroll).
AgentConfig enroll(std::string_view gateway, std::string_view token, const std::filesystem::path& destination);

// Enrollment with an account API token under a display name (POST <gateway>/enroll/token).
AgentConfig enroll_with_token(std::string_view gateway, std::string_view token,
                              const std::filesystem::path& destination, std::string_view name);

}  // namespace quorlen::agent
