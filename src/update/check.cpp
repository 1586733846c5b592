#include "update/check.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/package_version.hpp"
#include "update/release.hpp"
#include "update/state_folder.hpp"

#include <boost/url/parse.hpp>

#include <ctime>

namespace quorlen::update {
namespace bj = boost::json;

namespace {

std::string fetch_manifest(const std::string& origin, const CheckOptions& options) {
    http::Request request;
    request.url = origin + "/downloads/manifest.json";
    request.headers = {{"Accept", "application/json"}};
    request.timeouts = http::Timeouts::exchange(options.timeout);
    request.require_success = false;
    std::string body;
    // Read piece by piece so that an endless answer ends at the bound with the manifest's message.
    request.on_body = [&body](std::string_view piece) {
        if (piece.size() > kMaxManifestBytes - body.size()) throw InvalidValue("Invalid update manifest");
        body.append(piece);
    };
    const http::Response response = options.perform ? options.perform(request) : http::perform(request);
    if (response.status != 200) throw ConnectionFailure("Update manifest is unavailable");
    return body;
}

bj::value parse_manifest(std::string_view body) {
    try {
        return json::parse(body);
    } catch (const InvalidArgument&) {
        throw InvalidValue("Invalid update manifest");
    }
}

}  // namespace

std::string update_gateway_origin(std::string_view gateway) {
    const auto parsed = boost::urls::parse_absolute_uri(gateway);
    if (!parsed) throw InvalidValue("Gateway must be an HTTPS origin");
    const auto& url = *parsed;
    if (url.scheme_id() != boost::urls::scheme::https) throw InvalidValue("Gateway must be an HTTPS origin");
    if (!url.has_authority() || url.encoded_host().empty() || url.has_userinfo()) {
        throw InvalidValue("Gateway must be a public HTTPS origin");
    }
    if (url.has_query() || url.has_fragment() || !(url.encoded_path().empty() || url.encoded_path() == "/")) {
        throw InvalidValue("Gateway must be an HTTPS origin");
    }
    std::string origin(gateway);
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

bj::object check_update(std::string_view gateway, const CheckOptions& options) {
    const std::string current = options.current_version.empty() ? kPackageVersion : options.current_version;
    const Version running = version_tuple(current);
    const std::string target = options.target.empty() ? platform_tag() : options.target;
    const std::string origin = update_gateway_origin(gateway);

    const bj::value manifest = parse_manifest(fetch_manifest(origin, options));
    // The schema first, so that a malformed manifest reports its own fault.
    const ValidatedRelease release = validate_release(manifest, target);
    const std::string key_id = verify_release_signature(manifest, options.keys);

    const std::string_view latest = release.manifest.at("version").get_string();
    const bj::value* code_signing = release.manifest.if_contains("code_signing");
    bj::object result;
    result["checked_at"] = static_cast<std::int64_t>(std::time(nullptr));
    result["current_version"] = current;
    result["latest_version"] = latest;
    result["source_revision"] = release.manifest.at("source_revision");
    result["platform"] = target;
    result["available"] = version_tuple(latest) > running;
    result["supported"] = release.artifact.has_value();
    result["code_signing"] = code_signing != nullptr ? *code_signing : bj::value(nullptr);
    result["update_key_id"] = key_id;
    if (release.artifact) {
        const bj::object& a = *release.artifact;
        result["artifact"] = bj::object{{"name", a.at("name")}, {"bytes", a.at("bytes")}, {"sha256", a.at("sha256")},
                                        {"url", a.at("url")}};
    }
    return result;
}

bj::object check_and_record(const std::filesystem::path& state, std::string_view gateway,
                            const CheckOptions& options) {
    bj::object result = check_update(gateway, options);
    write_state_file(update_folder(state) / "check.json", result);
    return result;
}

bj::object cached_update_status(const std::filesystem::path& state) {
    const std::filesystem::path folder = update_folder(state);
    auto read = [&folder](const char* name) {
        auto value = read_state_file(folder / name);
        return value ? bj::value(std::move(*value)) : bj::value(nullptr);
    };
    return bj::object{{"check", read("check.json")}, {"pending", read("pending.json")}, {"result", read("result.json")}};
}

}  // namespace quorlen::update
