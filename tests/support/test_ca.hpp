// A certificate authority made at test time, and server certificates it signs.
//
// Every TestCa has a fresh EC P-256 key and a self-signed CA certificate valid for one day; its
// default server certificate names 127.0.0.1, ::1 and localhost. `TrustScope` points
// SSL_CERT_FILE at the CA (and SSL_CERT_DIR at an empty folder) while it lives, so libcurl and
// the TLS clients of the program trust the CA and nothing else. Not thread-safe; create these
// before starting threads that read the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::testing {

struct ServerCertificate {
    std::string certificate_pem;  // the leaf certificate
    std::string key_pem;          // its private key (PKCS#8)
};

class TestCa {
public:
    TestCa();

    const std::string& certificate_pem() const { return ca_pem_; }
    // Signed for 127.0.0.1, ::1 and localhost.
    const ServerCertificate& server() const { return server_; }
    // A certificate for other names (DNS names and IP addresses as text).
    ServerCertificate issue(const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ip_addresses) const;

    // Writes the CA certificate as PEM to `path`.
    void write_certificate(const std::filesystem::path& path) const;

private:
    std::string ca_pem_;
    std::string ca_key_pem_;
    ServerCertificate server_;
};

// Trusts `ca` (and only it) through SSL_CERT_FILE / SSL_CERT_DIR until destroyed, then restores
// the previous values. Files live in `folder`.
class TrustScope {
public:
    TrustScope(const TestCa& ca, const std::filesystem::path& folder);
    ~TrustScope();
    TrustScope(const TrustScope&) = delete;
    TrustScope& operator=(const TrustScope&) = delete;

private:
    std::optional<std::string> old_file_;
    std::optional<std::string> old_dir_;
};

}  // namespace quorlen::testing
