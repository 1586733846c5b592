#include "methods/show_file/file_delivery.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "methods/show_file/file_delivery_index.hpp"
#include "platform/crypto.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

#include <boost/json/array.hpp>

#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

namespace quorlen {
namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkBytes = 1'048'576;
// Standard-stream mode embeds whole files; past this size the file is named by its URI instead,
// so one call cannot pull gigabytes (and their base64 text) into memory.
constexpr std::uint64_t kStandardStreamInlineCeiling = 64ull * 1024 * 1024;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool is_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// file: URI of an absolute path, percent-encoding all but unreserved characters and '/'.
std::string file_uri(const fs::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string generic = path.generic_string();
    std::string uri = "file://";
    if (generic.empty() || generic.front() != '/') uri += '/';  // drive-letter paths
    for (std::size_t i = 0; i < generic.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(generic[i]);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/' || (c == ':' && i == 1);
        if (keep) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// Stored metadata: one line with ", " and ": ", every non-ASCII character as a \u escape.
std::string stored_metadata_text(const bj::object& metadata) { return json::plain_ascii(metadata); }

// Removes a snapshot file; a missing file is fine, other failures are reported.
void remove_if_present(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw OsError(ec, path.string());
}

}  // namespace

std::string file_link_signature(std::string_view key, std::string_view artifact_id, std::string_view expires,
                                std::string_view mode) {
    std::string message = "show-file/v1\n";
    message.append(artifact_id).append("\n").append(expires).append("\n").append(mode);
    auto mac = crypto::hmac_sha256(key, message);
    return crypto::to_hex(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::string delivery_metadata_text(const bj::object& metadata) { return json::plain(metadata); }

FileDelivery::FileDelivery(Config config, bool http)
    : config_(std::move(config)),
      http_(http),
      root_(config_.file_store_path.empty() ? default_file_store_path() : config_.file_store_path) {}

FileDelivery::~FileDelivery() = default;

std::string FileDelivery::link(const std::string& key, const std::string& artifact_id, std::int64_t expires,
                               std::string_view mode) const {
    const std::string expiry = std::to_string(expires);
    return config_.origin() + "/files/" + artifact_id + "?expires=" + expiry + "&mode=" + std::string(mode) +
           "&signature=" + file_link_signature(key, artifact_id, expiry, mode);
}

Result FileDelivery::result(const std::string& raw_path, bool inline_content) {
    const fs::path path = paths::resolve(raw_path);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        throw MethodError("FILE_NOT_FOUND", "The requested file does not exist.");
    if (ec) throw OsError(ec, path.string());
    if (status.type() != fs::file_type::regular)
        throw MethodError("NOT_A_FILE", "show_file accepts regular files, not directories or devices.");

    const std::string mime = file_mime_type(path);
    const bool image = is_image_type(mime);
    const bool audio = is_audio_type(mime);
    bj::object metadata;
    std::optional<std::string> data;

    if (http_) {
        Snapshot snapshot = take_snapshot(path, mime);
        metadata = std::move(snapshot.metadata);
        const std::string id(metadata.at("artifactId").as_string());
        const std::int64_t expires = metadata.at("expiresAt").as_int64();
        const std::string download = link(snapshot.signing_key, id, expires, "download");
        const bool streamable = image || audio || mime.starts_with("video/");
        metadata["downloadUrl"] = download;
        metadata["url"] = streamable ? link(snapshot.signing_key, id, expires, "inline") : download;
        const auto size = static_cast<std::uint64_t>(metadata.at("size").as_int64());
        const auto limit = static_cast<std::uint64_t>(config_.file_inline_max_bytes);
        if (inline_content && (limit == 0 || size <= limit) && (image || audio))
            data = private_files::read_file(root_ / (id + ".bin"), size);
    } else {
        metadata["name"] = path.filename().string();
        metadata["mimeType"] = mime;
        std::uint64_t size = fs::file_size(path);
        if (inline_content && size <= kStandardStreamInlineCeiling) {
            data = private_files::read_file(path, kStandardStreamInlineCeiling);
            size = data->size();
        }
        metadata["size"] = static_cast<std::int64_t>(size);
        metadata["url"] = file_uri(path);
        if (data) metadata["sha256"] = crypto::sha256_hex(*data);
    }

    bj::array content;
    if (data) {
        std::string encoded = crypto::base64_encode(*data);
        if (image) {
            content.push_back(bj::object{{"type", "image"}, {"data", std::move(encoded)}, {"mimeType", mime}});
        } else if (audio) {
            content.push_back(bj::object{{"type", "audio"}, {"data", std::move(encoded)}, {"mimeType", mime}});
        } else if (!http_) {
            content.push_back(bj::object{
                {"type", "resource"},
                {"resource",
                 bj::object{{"uri", metadata.at("url")}, {"mimeType", mime}, {"blob", std::move(encoded)}}}});
        }
    }
    const bool included = !content.empty();
    metadata["inlineIncluded"] = included;
    if (!included) {
        const auto* download = metadata.if_contains("downloadUrl");
        content.push_back(bj::object{{"type", "resource_link"},
                                     {"uri", download ? *download : metadata.at("url")},
                                     {"name", metadata.at("name")},
                                     {"mimeType", mime},
                                     {"size", metadata.at("size")}});
    }
    content.push_back(bj::object{{"type", "text"}, {"text", delivery_metadata_text(metadata)}});
    return Result{{"content", std::move(content)}, {"structuredContent", std::move(metadata)}, {"isError", false}};
}

void FileDelivery::copy_into(const fs::path& source, const fs::path& partial, std::uint64_t& size,
                             std::string& sha256_hex) {
    private_files::InputFile in(source);
    private_files::NewFile out(partial);
    const auto before = in.stamp();
    std::vector<char> chunk(kChunkBytes);
    crypto::Sha256 digest;
    std::uint64_t copied = 0;
    for (;;) {
        const std::size_t n = in.read(chunk.data(), chunk.size());
        if (n == 0) break;
        digest.update(chunk.data(), n);
        out.write(chunk.data(), n);
        copied += n;
        if (copy_observer_) copy_observer_(copied);
    }
    out.close();
    if (in.stamp() != before || copied != before.size)
        throw MethodError("FILE_CHANGED", "The file changed during export. Retry after the writer finishes.");
    size = copied;
    sha256_hex = digest.finish_hex();
}

FileDelivery::Snapshot FileDelivery::take_snapshot(const fs::path& source, const std::string& mime_type) {
    prune_expired();
    private_files::create_private_folders(root_);
    const std::string id = crypto::random_uuid_hex();
    const fs::path partial = root_ / (id + ".partial");
    const fs::path snapshot = root_ / (id + ".bin");
    try {
        std::uint64_t size = 0;
        std::string sha256;
        copy_into(source, partial, size, sha256);
        fs::rename(partial, snapshot);
        const std::int64_t ttl = config_.file_link_ttl_seconds;
        const std::int64_t expires = ttl > 0 ? now_seconds() + ttl : 0;
        bj::object metadata{{"artifactId", id},      {"name", source.filename().string()},
                            {"mimeType", mime_type}, {"size", static_cast<std::int64_t>(size)},
                            {"sha256", sha256},      {"expiresAt", expires}};
        file_delivery_index::IndexSession index(root_);
        index.insert(id, expires, stored_metadata_text(metadata));
        std::string key = index.signing_key();
        index.commit();
        return Snapshot{std::move(metadata), std::move(key)};
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        fs::remove(snapshot, ignored);
        throw;
    }
}

std::size_t FileDelivery::prune_expired() {
    if (!fs::exists(root_ / file_delivery_index::kIndexName)) return 0;
    file_delivery_index::IndexSession index(root_);
    std::size_t removed = 0;
    for (const auto& id : index.expired(now_seconds())) {
        // Only ids this store could have written name files; anything else just loses its row.
        if (is_hex(id, 32)) {
            try {
                remove_if_present(root_ / (id + ".bin"));
            } catch (const std::system_error&) {
                continue;  // keep the row so a later pruning tries again
            }
        }
        index.remove(id);
        ++removed;
    }
    index.commit();
    return removed;
}

void FileDelivery::revoke(const std::string& artifact_id) {
    if (!is_hex(artifact_id, 32)) throw InvalidArgument("Invalid artifact ID");
    {
        file_delivery_index::IndexSession index(root_);
        index.remove(artifact_id);
        index.commit();
    }
    remove_if_present(root_ / (artifact_id + ".bin"));
}

ResolvedFile FileDelivery::resolve(const std::string& artifact_id, const std::string& expires_raw,
                                   const std::string& mode, const std::string& signature) {
    const bool digits = !expires_raw.empty() && expires_raw.size() <= 20 &&
                        expires_raw.find_first_not_of("0123456789") == std::string::npos;
    if (!is_hex(artifact_id, 32) || !digits || (mode != "inline" && mode != "download") || !is_hex(signature, 64) ||
        !fs::exists(root_ / file_delivery_index::kIndexName))
        throw MethodError("INVALID_FILE_LINK", "A valid signed file link is required.");

    // The decimal value of the expiry, as the signer wrote it (no leading zeros).
    std::string expiry = expires_raw.substr(std::min(expires_raw.find_first_not_of('0'), expires_raw.size()));
    if (expiry.empty()) expiry = "0";
    // Twenty digits can exceed 64 bits; such an expiry lies far beyond any clock.
    const bool beyond_range = expiry.size() > 19 || (expiry.size() == 19 && expiry > "9223372036854775807");
    const std::int64_t expires = beyond_range ? -1 : std::stoll(expiry);

    file_delivery_index::IndexSession index(root_);
    if (!crypto::constant_time_equal(file_link_signature(index.signing_key(), artifact_id, expiry, mode), signature))
        throw MethodError("INVALID_FILE_LINK", "Invalid file-link signature.");
    if (!beyond_range && expires != 0 && now_seconds() >= expires)
        throw MethodError("FILE_LINK_EXPIRED", "The file link has expired. Call show_file again.");
    auto row = index.find(artifact_id);
    index.commit();
    if (!row) throw MethodError("FILE_NOT_FOUND", "The file snapshot is unavailable or revoked.");
    const fs::path file = root_ / (artifact_id + ".bin");
    std::error_code ec;
    if (beyond_range || row->expires != expires || !fs::is_regular_file(fs::symlink_status(file, ec)))
        throw MethodError("FILE_NOT_FOUND", "The file snapshot is unavailable.");
    return ResolvedFile{file, json::parse(row->metadata).as_object()};
}

}  // namespace quorlen
