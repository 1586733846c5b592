// File delivery behind show_file: one local file handed to the client unchanged, either by its
// file: URI with the bytes embedded (standard-stream mode), or as an expiring, HMAC-signed link to
// a snapshot copied into the store folder (link mode).
//
// The snapshot store (link mode) lives in `root`: index.sqlite3 (the signing key and one row per
// snapshot) beside `<id>.bin` files. Every use of the index opens its own connection and
// transaction, so several threads and processes may share one store.
//
// `result` blocks (file system, SQLite): call it on a worker thread, never on the event loop. The
// other members may be called from any thread. Subclasses (the gateway delivery) override
// `result` to publish the snapshot elsewhere.
#pragma once

#include "core/config.hpp"
#include "core/result.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorlen {

// Media type of a file from its last extension: the built-in table first, then the platform's
// table, else application/octet-stream.
std::string file_mime_type(const std::filesystem::path& path);
// image/png, image/jpeg, image/webp and image/gif: the types delivered as MCP image content.
bool is_image_type(std::string_view mime_type);
bool is_audio_type(std::string_view mime_type);

// A presented link that checked out: the snapshot file and its stored metadata.
struct ResolvedFile {
    std::filesystem::path file;
    boost::json::object metadata;
};

class FileDelivery {
public:
    explicit FileDelivery(Config config, bool http = false);
    virtual ~FileDelivery();
    FileDelivery(const FileDelivery&) = delete;
    FileDelivery& operator=(const FileDelivery&) = delete;

    // The show_file result for `raw_path`. Throws MethodError (FILE_NOT_FOUND, NOT_A_FILE,
    // FILE_CHANGED) and lets operating-system and database failures pass.
    virtual Result result(const std::string& raw_path, bool inline_content = true);

    // Removes expired snapshots; returns how many were removed. Creates nothing.
    std::size_t prune_expired();
    // Withdraws one snapshot and so every link to it. Throws InvalidArgument for a malformed id.
    void revoke(const std::string& artifact_id);
    // Checks a presented link (id, expiry as given, mode, signature). Throws MethodError
    // INVALID_FILE_LINK, FILE_LINK_EXPIRED or FILE_NOT_FOUND.
    ResolvedFile resolve(const std::string& artifact_id, const std::string& expires_raw, const std::string& mode,
                         const std::string& signature);

    const Config& config() const { return config_; }
    bool http() const { return http_; }
    const std::filesystem::path& root() const { return root_; }

    // Test seam: called on the copying thread after each chunk of a snapshot with the bytes
    // copied so far. Set it before use; it is not synchronised.
    using CopyObserver = std::function<void(std::uint64_t copied)>;
    void set_copy_observer(CopyObserver observer) { copy_observer_ = std::move(observer); }

protected:
    // The link to a snapshot: <origin>/files/<id>?expires=..&mode=..&signature=..
    std::string link(const std::string& key, const std::string& artifact_id, std::int64_t expires,
                     std::string_view mode) const;

private:
    struct Snapshot {
        boost::json::object metadata;  // artifactId, name, mimeType, size, sha256, expiresAt
        std::string signing_key;
    };
    Snapshot take_snapshot(const std::filesystem::path& source, const std::string& mime_type);
    void copy_into(const std::filesystem::path& source, const std::filesystem::path& partial, std::uint64_t& size,
                   std::string& sha256_hex);

    Config config_;
    bool http_;
    std::filesystem::path root_;
    CopyObserver copy_observer_;
};

// Lower-case hex HMAC-SHA-256 over "show-file/v1\n<id>\n<expires>\n<mode>" with the store's key.
std::string file_link_signature(std::string_view key, std::string_view artifact_id, std::string_view expires,
                                std::string_view mode);

// Delivery metadata as text: one line, ", " and ": " separators, non-ASCII as is.
std::string delivery_metadata_text(const boost::json::object& metadata);

}  // namespace quorlen
