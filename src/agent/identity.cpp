#include "agent/identity.hpp"

#include "agent/device_info.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "platform/file_acl.hpp"
#include "platform/http_client.hpp"

#include <boost/url/parse.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace quorlen::agent {
namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGatewayRule =
    "Gateway must be an HTTPS origin without credentials, path, query or fragment";
constexpr std::string_view kExists = "Device identity exists; refusing to replace it";

// An operating-system error with the identity's own message (the ACL step has no errno). Private
// to this file: to everyone else it is an OsError.
class AclError : public OsError {
public:
    explicit AclError(const std::string& path) : OsError(EACCES, path) {}
    const char* what() const noexcept override {
        return "Unable to restrict device identity ACL; identity was not retained";
    }
};

bool id_chars(std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The normalised origin and its network location (host, and port when given).
std::pair<std::string, std::string> checked_origin(std::string_view gateway) {
    auto parsed = boost::urls::parse_uri(gateway);
    if (!parsed) throw InvalidValue(std::string(kGatewayRule));
    const auto& url = *parsed;
    // Empty query or fragment markers count too: "https://host?" is no origin.
    if (!iequals(url.scheme(), "https") || !url.has_authority() || url.encoded_host().empty() || url.has_userinfo() ||
        url.has_query() || url.has_fragment() || !(url.encoded_path().empty() || url.encoded_path() == "/")) {
        throw InvalidValue(std::string(kGatewayRule));
    }
    std::string origin(gateway);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return {origin, std::string(url.encoded_authority())};
}

// A text member of a JSON object; a missing key and a non-text value are both invalid values.
std::string text_member(const bj::object& o, std::string_view key, std::string_view invalid) {
    const auto* v = o.if_contains(key);
    if (v == nullptr) throw InvalidValue("Missing key: '" + std::string(key) + "'");
    if (!v->is_string()) throw InvalidValue(std::string(invalid));
    return std::string(v->get_string());
}

AgentConfig from_object(const std::string& gateway, const bj::value& v) {
    if (!v.is_object()) throw InvalidValue("Device identity must be a JSON object");
    const auto& o = v.get_object();
    const std::string machine_id = text_member(o, "machine_id", "Invalid machine_id");
    const std::string token = text_member(o, "token", "Invalid device credential");
    return AgentConfig(gateway, machine_id, token);
}

void refuse_existing(const fs::path& destination) {
    std::error_code ec;
    const auto status = fs::symlink_status(destination, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        throw OsError(ec, destination.string());
    }
    if (!ec && status.type() != fs::file_type::not_found) throw AlreadyExists(std::string(kExists));
}

AgentConfig exchange(const std::string& origin, http::Request request, const fs::path& destination) {
    request.method = "POST";
    request.timeouts = http::Timeouts::exchange(std::chrono::seconds(30));
    const http::Response answer = http::perform(request);
    AgentConfig identity = from_object(origin, answer.json());
    identity.save_new(destination);
    return identity;
}

}  // namespace

std::string normalise_gateway(std::string_view gateway) { return checked_origin(gateway).first; }

AgentConfig::AgentConfig(std::string_view gateway, std::string_view machine_id, std::string_view token) {
    auto [origin, netloc] = checked_origin(gateway);
    if (!id_chars(machine_id, 1, 64)) throw InvalidValue("Invalid machine_id");
    if (!id_chars(token, 32, 256)) throw InvalidValue("Invalid device credential");
    gateway_ = std::move(origin);
    netloc_ = std::move(netloc);
    machine_id_ = machine_id;
    token_ = token;
}

std::string AgentConfig::websocket_url() const { return "wss://" + netloc_ + "/agent/" + machine_id_; }

std::string AgentConfig::to_file_text() const {
    return json::plain_ascii(bj::object{{"gateway", gateway_}, {"machine_id", machine_id_}, {"token", token_}});
}

AgentConfig AgentConfig::load(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw OsError(EISDIR, path.string());
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OsError(errno != 0 ? errno : ENOENT, path.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw OsError(EIO, path.string());
    return parse_file_text(text.str());
}

AgentConfig AgentConfig::parse_file_text(std::string_view text) {
    bj::value parsed;
    try {
        parsed = json::parse(text);
    } catch (const InvalidArgument& e) {
        throw InvalidValue(e.what());
    }
    if (!parsed.is_object()) throw InvalidValue("Device identity must be a JSON object");
    const std::string gateway = text_member(parsed.get_object(), "gateway", std::string(kGatewayRule));
    return from_object(gateway, parsed);
}

void AgentConfig::save_new(const fs::path& path) const { save_new(path, platform::system_file_acl()); }

void AgentConfig::save_new(const fs::path& path, platform::FileAcl& acl) const {
    if (path.has_parent_path()) platform::create_private_directories(path.parent_path());
    platform::write_new_private_file(path, to_file_text());
    if (!acl.restrict_to_current_user(path)) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw AclError(path.string());
    }
}

std::ostream& operator<<(std::ostream& out, const AgentConfig& config) {
    return out << "AgentConfig(gateway=" << config.gateway() << ", machine_id=" << config.machine_id() << ")";
}

AgentConfig enroll(std::string_view gateway, std::string_view token, const fs::path& destination) {
    refuse_existing(destination);
    const std::string origin = normalise_gateway(gateway);
    http::Request request;
    request.url = origin + "/enroll";
    http::set_json_body(request, bj::object{{"enrollment_token", token}, {"device_info", collect_device_info()}});
    return exchange(origin, std::move(request), destination);
}

AgentConfig enroll_with_token(std::string_view gateway, std::string_view token, const fs::path& destination,
                              std::string_view name) {
    refuse_existing(destination);
    const std::string origin = normalise_gateway(gateway);
    bool blank = true;
    for (char c : name) blank = blank && std::isspace(static_cast<unsigned char>(c));
    if (blank || utf8::count_characters(name) > 128) throw InvalidValue("Invalid device name");
    http::Request request;
    request.url = origin + "/enroll/token";
    request.bearer = std::string(token);
    http::set_json_body(request, bj::object{{"name", name}, {"device_info", collect_device_info()}});
    return exchange(origin, std::move(request), destination);
}

}  // namespace quorlen::agent
