#include "update/release.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/crypto.hpp"
#include "platform/device_system.hpp"
#include "platform/ed25519.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace quorlen::update {
namespace bj = boost::json;

namespace {

bool is_artifact_name(std::string_view name) {
    return !name.empty() && name.size() <= 180 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
    });
}

bool is_platform_tag(std::string_view tag) {
    static const std::set<std::string_view> tags{"windows-x64", "linux-x64", "linux-arm64", "macos-x64",
                                                 "macos-arm64"};
    return tags.contains(tag);
}

const bj::string* text_member(const bj::object& object, std::string_view key) {
    const bj::value* v = object.if_contains(key);
    return v != nullptr ? v->if_string() : nullptr;
}

// An integer (never a boolean or a double) within 1 .. MAX_ARTIFACT_BYTES.
bool is_artifact_size(const bj::value* v) {
    if (v == nullptr) return false;
    if (const auto* i = v->if_int64()) return *i >= 1 && *i <= kMaxArtifactBytes;
    if (const auto* u = v->if_uint64()) return *u >= 1 && *u <= static_cast<std::uint64_t>(kMaxArtifactBytes);
    return false;
}

// The artifact's metadata rules; the url is judged on its own afterwards.
bool valid_metadata(const bj::object& artifact, std::set<std::string>& platforms) {
    const bj::string* name = text_member(artifact, "name");
    const bj::string* platform = text_member(artifact, "platform");
    const bj::string* sha256 = text_member(artifact, "sha256");
    if (name == nullptr || !is_artifact_name(*name) || platform == nullptr || !is_platform_tag(*platform) ||
        sha256 == nullptr || !is_lower_hex(*sha256, 64) || !is_artifact_size(artifact.if_contains("bytes")) ||
        text_member(artifact, "url") == nullptr) {
        return false;
    }
    return platforms.insert(std::string(*platform)).second;
}

[[noreturn]] void refuse(const char* message) { throw InvalidValue(message); }

}  // namespace

bool is_lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Version version_tuple(std::string_view value) {
    Version out{};
    std::size_t part = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = value.find('.', start);
        const std::string_view digits = value.substr(start, dot == std::string_view::npos ? value.npos : dot - start);
        const bool decimal = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (part > 2 || !decimal || (digits.size() > 1 && digits[0] == '0')) break;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out[part]);
        if (ec != std::errc() || end != digits.data() + digits.size()) break;
        ++part;
        if (dot == std::string_view::npos) {
            if (part == 3) return out;
            break;
        }
        start = dot + 1;
    }
    throw InvalidValue("Update versions must use numeric major.minor.patch");
}

std::string platform_tag(std::string_view system, std::string_view machine) {
    std::string arch(machine);
    std::transform(arch.begin(), arch.end(), arch.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string os;
    if (system == "Windows") os = "windows";
    if (system == "Linux") os = "linux";
    if (system == "Darwin") os = "macos";
    std::string cpu;
    if (arch == "amd64" || arch == "x86_64") cpu = "x64";
    if (arch == "aarch64" || arch == "arm64") cpu = "arm64";
    if (os.empty() || cpu.empty()) throw InvalidValue("Unsupported update platform");
    if (os == "windows" && cpu != "x64") throw InvalidValue("Windows updater currently supports x64 only");
    return os + "-" + cpu;
}

std::string platform_tag() {
    const platform::OsNames names = platform::system_device().os_names();
    return platform_tag(names.system, names.machine);
}

std::string immutable_artifact_path(std::string_view source_revision, std::string_view name) {
    std::string path = "/downloads/releases/";
    path.append(source_revision).append("/").append(name);
    return path;
}

ValidatedRelease validate_release(const bj::value& value, std::string_view target) {
    const bj::object* manifest = value.if_object();
    if (manifest == nullptr) refuse("Invalid update manifest");
    const bj::string* revision = text_member(*manifest, "source_revision");
    if (revision == nullptr || !is_lower_hex(*revision, 40)) refuse("Invalid update source revision");
    const bj::string* version = text_member(*manifest, "version");
    if (version == nullptr) refuse("Invalid update version");
    version_tuple(*version);
    const bj::value* list = manifest->if_contains("artifacts");
    if (list == nullptr || !list->is_array() || list->get_array().size() > kMaxArtifacts) {
        refuse("Invalid update artifact list");
    }
    ValidatedRelease out{*manifest, std::nullopt};
    std::set<std::string> platforms;
    for (const bj::value& entry : list->get_array()) {
        const bj::object* artifact = entry.if_object();
        if (artifact == nullptr) refuse("Invalid update artifact");
        if (!valid_metadata(*artifact, platforms)) refuse("Invalid update artifact metadata");
        if (*text_member(*artifact, "url") != immutable_artifact_path(*revision, *text_member(*artifact, "name"))) {
            refuse("Update manifest contains a non-immutable artifact URL");
        }
        if (*text_member(*artifact, "platform") == target) out.artifact = *artifact;
    }
    return out;
}

std::string canonical_release_bytes(const bj::value& release) {
    bj::value copy = release;
    bj::object* manifest = copy.if_object();
    if (manifest == nullptr) refuse("Invalid update manifest");
    manifest->erase("update_signature");
    if (bj::value* list = manifest->if_contains("artifacts")) {
        if (!list->is_array()) refuse("Invalid update artifact list");
        for (bj::value& entry : list->get_array()) {
            if (!entry.is_object()) refuse("Invalid update artifact");
            entry.get_object().erase("url");
        }
    }
    try {
        return json::canonical(copy);
    } catch (const InvalidArgument&) {
        refuse("Update manifest is not canonical JSON");
    }
}

namespace {

// Strict base64url without padding, as the rule allows it: no blanks, nothing empty.
std::optional<std::string> decode_base64url(std::string_view text) {
    if (text.empty() || text.find_first_of(" \t\r\n\f\v=") != std::string_view::npos) return std::nullopt;
    try {
        return crypto::base64url_decode(text);
    } catch (const InvalidArgument&) {
        return std::nullopt;
    }
}

}  // namespace

std::string verify_release_signature(const bj::value& release, TrustRoot keys) {
    const bj::object* manifest = release.if_object();
    if (manifest == nullptr) refuse("Invalid update manifest");
    const bj::string* algorithm = text_member(*manifest, "update_signature_alg");
    if (algorithm == nullptr || *algorithm != kSignatureAlgorithm) {
        refuse("Update manifest is not signed with a supported algorithm");
    }
    const bj::string* key_id = text_member(*manifest, "update_key_id");
    const auto key = key_id == nullptr ? keys.end() : std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) {
        return k.key_id == std::string_view(*key_id);
    });
    if (key == keys.end()) refuse("Update manifest is signed by an untrusted key");
    const bj::string* signature_text = text_member(*manifest, "update_signature");
    if (signature_text == nullptr) refuse("Update manifest signature is missing");
    const std::optional<std::string> public_key = decode_base64url(key->public_key);
    const std::optional<std::string> signature = decode_base64url(*signature_text);
    if (!public_key || !signature) refuse("Invalid update signature encoding");
    if (public_key->size() != 32 || signature->size() != 64) refuse("Invalid update signature length");
    const std::string message = canonical_release_bytes(release);
    if (!crypto::ed25519_verify(*public_key, message, *signature)) {
        refuse("Update manifest signature verification failed");
    }
    return std::string(key->key_id);
}

std::string release_key_id(std::string_view raw_public_key) {
    static constexpr char kSpkiPrefix[] = "\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00";
    std::string der(kSpkiPrefix, sizeof kSpkiPrefix - 1);
    der.append(raw_public_key);
    return crypto::sha256_hex(der).substr(0, 16);
}

bj::object sign_release(bj::object release, std::string_view private_key_pem) {
    const std::string public_key = crypto::ed25519_public_key(private_key_pem);
    release["update_signature_alg"] = kSignatureAlgorithm;
    release["update_key_id"] = release_key_id(public_key);
    release.erase("update_signature");
    const std::string signature = crypto::ed25519_sign(private_key_pem, canonical_release_bytes(release));
    release["update_signature"] = crypto::base64url_encode_unpadded(signature);
    return release;
}

}  // namespace quorlen::update
