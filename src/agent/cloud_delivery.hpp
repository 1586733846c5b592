// Gateway file delivery: show_file for a computer driven through its gateway.
//
// `CloudFileDelivery` takes the snapshot exactly as the local link mode does, publishes it to the
// gateway (PUT <gateway>/uploads/<machine id>/<artifact id>, body streamed from the snapshot) and
// puts the gateway's link in place of the local links, which never reach the client. Only the
// snapshot that a show_file call asked for is sent. Every failure of publishing is reported as
// FILE_UPLOAD_FAILED without its detail; failures before publishing keep their own codes.
//
// `result` blocks for the copy and the upload (up to 120 s without progress): call it on a worker
// thread, as the show_file handler does. The identity and publisher are fixed at construction.
#pragma once

#include "agent/identity.hpp"
#include "methods/show_file/file_delivery.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quorlen::agent {

// Publishes one snapshot (its file and delivery metadata); returns the public URL.
using Publisher =
    std::function<std::string(const std::filesystem::path& snapshot, const boost::json::object& metadata)>;

class CloudFileDelivery : public FileDelivery {
public:
    // Without a publisher the built-in upload to the identity's gateway is used.
    CloudFileDelivery(Config config, AgentConfig identity, Publisher publisher = nullptr);

    Result result(const std::string& raw_path, bool inline_content = true) override;

    // The built-in publisher: the upload request. Throws on any failure (with detail).
    std::string upload(const std::filesystem::path& snapshot, const boost::json::object& metadata) const;

    const AgentConfig& identity() const { return identity_; }

private:
    AgentConfig identity_;
    Publisher publisher_;
};

// The pure rules of the upload, for tests.
namespace upload_rules {

// X-File-Metadata: name, mimeType, sha256, expiresAt as compact ASCII JSON.
std::string metadata_header(const boost::json::object& metadata);
// Throws unless 0 < expires_at and expires_at - now <= 86400.
void check_lifetime(std::int64_t expires_at, std::int64_t now);
// Throws unless `url` lies on `gateway` (scheme://netloc equal as text) under /files/.
void check_destination(const std::string& url, const std::string& gateway);

}  // namespace upload_rules

}  // namespace quorlen::agent
