#include "agent/cloud_delivery.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/http_client.hpp"

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <utility>

namespace quorlen::agent {
namespace bj = boost::json;

namespace {

constexpr std::int64_t kMaxCloudLifetime = 86'400;
constexpr std::chrono::seconds kUploadTimeout{120};

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace upload_rules {

std::string metadata_header(const bj::object& metadata) {
    bj::object header;
    for (const char* key : {"name", "mimeType", "sha256", "expiresAt"}) header[key] = metadata.at(key);
    return json::compact_ascii(header);
}

void check_lifetime(std::int64_t expires_at, std::int64_t now) {
    if (expires_at <= 0 || expires_at - now > kMaxCloudLifetime)
        throw InvalidValue("Cloud file links require a lifetime between 1 second and 24 hours");
}

void check_destination(const std::string& url, const std::string& gateway) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) throw InvalidValue("Unexpected file destination");
    const std::string origin = std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority());
    if (origin != gateway || !parsed->encoded_path().starts_with("/files/"))
        throw InvalidValue("Unexpected file destination");
}

}  // namespace upload_rules

CloudFileDelivery::CloudFileDelivery(Config config, AgentConfig identity, Publisher publisher)
    : FileDelivery(std::move(config), true),
      identity_(std::move(identity)),
      publisher_(std::move(publisher)) {}

Result CloudFileDelivery::result(const std::string& raw_path, bool inline_content) {
    Result result = FileDelivery::result(raw_path, inline_content);
    bj::object& metadata = result.at("structuredContent").as_object();
    const std::string id(metadata.at("artifactId").as_string());
    const std::filesystem::path snapshot = root() / (id + ".bin");
    std::string url;
    try {
        url = publisher_ ? publisher_(snapshot, metadata) : upload(snapshot, metadata);
    } catch (...) {
        // The detail may name the gateway's answer; the caller learns only that publishing failed.
        throw MethodError("FILE_UPLOAD_FAILED", "FILE_UPLOAD_FAILED: the cloud export did not complete.");
    }
    metadata["url"] = url;
    metadata["downloadUrl"] = url;
    const std::string text = delivery_metadata_text(metadata);
    for (auto& block : result.at("content").as_array()) {
        auto& object = block.as_object();
        const auto& type = object.at("type");
        if (type == "resource_link") object["uri"] = url;
        else if (type == "text") object["text"] = text;
    }
    return result;
}

std::string CloudFileDelivery::upload(const std::filesystem::path& snapshot, const bj::object& metadata) const {
    upload_rules::check_lifetime(metadata.at("expiresAt").as_int64(), now_seconds());
    http::Request request;
    request.method = "PUT";
    request.url = identity_.gateway() + "/uploads/" + identity_.machine_id() + "/" +
                  std::string(metadata.at("artifactId").as_string());
    request.bearer = identity_.token();
    request.content_type = "application/octet-stream";
    request.headers.emplace_back("X-File-Metadata", upload_rules::metadata_header(metadata));
    request.body_file = snapshot;
    // A large snapshot may take longer than the bound in all: it may not stall or crawl instead.
    request.timeouts = http::Timeouts::streamed(kUploadTimeout);
    const http::Response response = http::perform(request);
    const bj::value answer = response.json();
    const auto* url = answer.is_object() ? answer.as_object().if_contains("url") : nullptr;
    if (!url || !url->is_string()) throw InvalidValue("Upload answer without url");
    std::string published(url->as_string());
    upload_rules::check_destination(published, identity_.gateway());
    return published;
}

}  // namespace quorlen::agent
