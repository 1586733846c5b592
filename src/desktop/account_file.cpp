#include "desktop/account_file.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/crypto.hpp"
#include "platform/file_acl.hpp"
#include "platform/paths.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorlen::desktop {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

// Far beyond any real record: a larger file is not ours.
constexpr std::size_t kAccountFileLimit = 64 * 1024;
constexpr std::int64_t kDefaultLifetime = 3600;

// Half the range either way, so that adding the time of saving cannot overflow.
constexpr std::int64_t kLifetimeBound = std::numeric_limits<std::int64_t>::max() / 2;

std::int64_t lifetime_of(const bj::value* expires_in) {
    if (expires_in == nullptr) return kDefaultLifetime;
    if (expires_in->is_int64()) return std::clamp(expires_in->as_int64(), -kLifetimeBound, kLifetimeBound);
    if (expires_in->is_uint64())
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(expires_in->as_uint64(), static_cast<std::uint64_t>(kLifetimeBound)));
    if (expires_in->is_double() && std::isfinite(expires_in->as_double()) && std::abs(expires_in->as_double()) < 1e15)
        return static_cast<std::int64_t>(expires_in->as_double());
    return kDefaultLifetime;
}

}  // namespace

bj::object account_record(const std::string& gateway, const std::string& client_id, const bj::value& answer,
                          const bj::value& previous_refresh, std::int64_t now) {
    const bj::object* fields = answer.if_object();
    const bj::value* access = fields != nullptr ? fields->if_contains("access_token") : nullptr;
    if (access == nullptr || !access->is_string() || access->as_string().empty())
        throw InvalidValue("The token answer carries no access_token");
    const bj::value* refresh = fields->if_contains("refresh_token");
    const bj::value* scope = fields->if_contains("scope");
    const bool has_scope = scope != nullptr && scope->is_string() && !scope->as_string().empty();
    bj::object record;
    record["gateway"] = gateway;
    record["client_id"] = client_id;
    record["access_token"] = *access;
    record["refresh_token"] = refresh != nullptr && refresh->is_string()
                                  ? *refresh
                                  : (previous_refresh.is_string() ? previous_refresh : nullptr);
    record["expires_at"] = now + lifetime_of(fields->if_contains("expires_in"));
    record["scope"] = has_scope ? *scope : bj::value(kScope);
    return record;
}

std::optional<bj::object> read_account_file(const fs::path& path, const std::string& gateway) {
    const std::optional<std::string> text = platform::read_private_file(path, kAccountFileLimit);
    if (!text) return std::nullopt;
    bj::value parsed;
    try {
        parsed = json::parse(*text);
    } catch (const InvalidArgument&) {
        return std::nullopt;
    }
    bj::object* record = parsed.if_object();
    if (record == nullptr) return std::nullopt;
    const bj::value* owner = record->if_contains("gateway");
    const bj::value* client = record->if_contains("client_id");
    if (owner == nullptr || !owner->is_string() || owner->as_string() != gateway) return std::nullopt;
    if (client == nullptr || !client->is_string()) return std::nullopt;
    return std::move(*record);
}

void write_account_file(const fs::path& path, const bj::object& record) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) throw InvalidValue("Account state must not be a symbolic link");
    fs::path temporary = path;
    temporary += "." + crypto::to_hex(crypto::random_bytes(6)) + ".tmp";
    struct Cleanup {
        const fs::path& temporary;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        }
    } cleanup{temporary};
    platform::write_new_private_file(temporary, json::compact_ascii(record));
    fs::rename(temporary, path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!platform::system_file_acl().restrict_to_current_user(path)) throw OsError(EACCES, path.string());
}

void remove_account_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    paths::remove_non_directory(path);
}

}  // namespace quorlen::desktop
