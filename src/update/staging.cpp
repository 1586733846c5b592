#include "update/staging.hpp"

#include "base/errors.hpp"
#include "core/package_version.hpp"
#include "platform/crypto.hpp"
#include "platform/private_files.hpp"
#include "update/release.hpp"
#include "update/state_folder.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

namespace quorlen::update {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

// The stream of one download into `<destination>.part`, bounded by the announced size.
class PartFile {
public:
    PartFile(fs::path path, std::uint64_t announced) : path_(std::move(path)), announced_(announced), out_(path_) {
        buffer_.reserve(kWriteBuffer);
    }

    void append(std::string_view piece) {
        if (piece.size() > announced_ - received_) {
            throw InvalidValue("Downloaded update size does not match the manifest");
        }
        received_ += piece.size();
        digest_.update(piece.data(), piece.size());
        if (buffer_.size() + piece.size() > kWriteBuffer) flush();
        if (piece.size() >= kWriteBuffer) {
            out_.write(piece.data(), piece.size());
        } else {
            buffer_.append(piece);
        }
    }

    // Checks size and digest, then forces the file to disk and closes it.
    void finish(std::string_view sha256) {
        if (received_ != announced_) throw InvalidValue("Downloaded update size does not match the manifest");
        if (digest_.finish_hex() != sha256) throw InvalidValue("Downloaded update checksum does not match the manifest");
        flush();
        out_.sync();
        out_.close();
    }

private:
    void flush() {
        out_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    fs::path path_;
    std::uint64_t announced_;
    std::uint64_t received_ = 0;
    private_files::NewFile out_;
    crypto::Sha256 digest_;
    std::string buffer_;
};

void remove_entry(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) return;
    // A link goes, never what it points to.
    if (fs::is_directory(status)) {
        fs::remove_all(path, ec);
    } else {
        fs::remove(path, ec);
    }
    if (ec) throw OsError(ec, path.string());
}

void download(const std::string& origin, const bj::object& artifact, const fs::path& destination,
              const StageOptions& options) {
    fs::path part = destination;
    part += ".part";
    remove_entry(part);
    const auto bytes = artifact.at("bytes").to_number<std::uint64_t>();
    std::optional<PartFile> file;
    file.emplace(part, bytes);
    http::Request request;
    request.url = origin + std::string(artifact.at("url").get_string());
    request.timeouts = http::Timeouts::streamed(options.timeout);
    request.require_success = false;
    request.max_body = 64 * 1024;  // an error page, never the artifact
    request.on_body = [&file](std::string_view piece) { file->append(piece); };
    try {
        const http::Response response =
            options.check.perform ? options.check.perform(request) : http::perform(request);
        if (response.status != 200) throw ConnectionFailure("Update artifact is unavailable");
        file->finish(artifact.at("sha256").get_string());
        file.reset();
        fs::permissions(part, fs::perms::owner_all, fs::perm_options::replace);
        fs::rename(part, destination);
    } catch (...) {
        file.reset();
        std::error_code ec;
        fs::remove(part, ec);
        throw;
    }
}

bj::object plan_for(const bj::object& check, const std::string& origin, const fs::path& artifact_path) {
    const bj::object& artifact = check.at("artifact").get_object();
    return bj::object{
        {"schema_version", kUpdateSchema},
        {"current_version", check.at("current_version")},
        {"version", check.at("latest_version")},
        {"source_revision", check.at("source_revision")},
        {"platform", check.at("platform")},
        {"gateway", origin},
        {"artifact", bj::object{{"name", artifact.at("name")}, {"bytes", artifact.at("bytes")},
                                {"sha256", artifact.at("sha256")}, {"url", artifact.at("url")}}},
        {"artifact_path", artifact_path.string()},
        {"staged_at", static_cast<std::int64_t>(std::time(nullptr))},
    };
}

}  // namespace

std::optional<std::string> verified_file_digest(const fs::path& file, std::uint64_t size) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    try {
        private_files::InputFile in(file);
        if (in.stamp().size != size) return std::nullopt;
        crypto::Sha256 digest;
        std::vector<char> chunk(kWriteBuffer);
        std::uint64_t total = 0;
        while (const std::size_t n = in.read(chunk.data(), chunk.size())) {
            total += n;
            if (total > size) return std::nullopt;
            digest.update(chunk.data(), n);
        }
        if (total != size) return std::nullopt;
        return digest.finish_hex();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bj::object stage_update(const fs::path& state, std::string_view gateway, const StageOptions& options) {
    CheckOptions check_options = options.check;
    check_options.timeout = std::min(check_options.timeout, std::chrono::milliseconds(std::chrono::seconds(12)));
    bj::object result = check_and_record(state, gateway, check_options);
    if (!result.at("available").as_bool()) {
        result["staged"] = false;
        return result;
    }
    if (!result.at("supported").as_bool()) {
        result["staged"] = false;
        result["reason"] = "platform_not_published";
        return result;
    }
    const std::string origin = update_gateway_origin(gateway);
    const bj::object& artifact = result.at("artifact").get_object();
    const std::string revision(result.at("source_revision").get_string());
    const std::string name(artifact.at("name").get_string());
    const fs::path release = update_folder(state) / revision;
    private_subfolder(release, "Release staging directory must not be a symbolic link");
    const fs::path destination = release / name;

    const auto bytes = artifact.at("bytes").to_number<std::uint64_t>();
    if (verified_file_digest(destination, bytes) != std::string(artifact.at("sha256").get_string())) {
        remove_entry(destination);
        if (artifact.at("url").get_string() != immutable_artifact_path(revision, name)) {
            throw InvalidValue("Update artifact URL does not match the immutable release");
        }
        download(origin, artifact, destination, options);
    }
    write_state_file(update_folder(state) / "pending.json", plan_for(result, origin, destination));
    result["staged"] = true;
    result["artifact_path"] = destination.string();
    return result;
}

std::optional<bj::object> pending_update(const fs::path& state) {
    std::optional<bj::object> plan = read_state_file(update_folder(state) / "pending.json");
    if (!plan) return std::nullopt;
    const bj::value* schema = plan->if_contains("schema_version");
    const bj::value* artifact = plan->if_contains("artifact");
    const bj::value* path = plan->if_contains("artifact_path");
    if (schema == nullptr || !schema->is_int64() || schema->as_int64() != kUpdateSchema || artifact == nullptr ||
        !artifact->is_object() || path == nullptr || !path->is_string()) {
        return std::nullopt;
    }
    // The helpers write the version into their result line: it must be one.
    const bj::value* version = plan->if_contains("version");
    if (version == nullptr || !version->is_string()) return std::nullopt;
    try {
        version_tuple(version->get_string());
    } catch (const InvalidValue&) {
        return std::nullopt;
    }
    const bj::object& a = artifact->get_object();
    const bj::value* bytes = a.if_contains("bytes");
    const bj::value* sha256 = a.if_contains("sha256");
    if (bytes == nullptr || !(bytes->is_int64() || bytes->is_uint64()) || sha256 == nullptr || !sha256->is_string()) {
        return std::nullopt;
    }
    const std::string_view expected = sha256->get_string();
    if (!is_lower_hex(expected, 64) || (bytes->is_int64() && bytes->as_int64() < 0)) return std::nullopt;
    const auto digest = verified_file_digest(std::string(path->get_string()), bytes->to_number<std::uint64_t>());
    if (digest != std::string(expected)) return std::nullopt;
    return plan;
}

}  // namespace quorlen::update
