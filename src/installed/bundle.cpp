#include "installed/bundle.hpp"

#include "agent/identity.hpp"
#include "base/json.hpp"
#include "installed/failures.hpp"
#include "platform/paths.hpp"
#include "platform/self_process.hpp"

#include <boost/json.hpp>

#include <system_error>

namespace quorlen::installed {
namespace fs = std::filesystem;

fs::path program_folder() { return platform::self_executable().parent_path(); }

fs::path resource_folder() { return program_folder() / "resources"; }

bool is_packaged_folder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(folder / kBundleMarker, ec));
}

bool running_packaged() { return is_packaged_folder(program_folder()); }

std::string default_gateway(const fs::path& resources) {
    const fs::path file = resources / "agent" / "installer_defaults.json";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return agent::normalise_gateway(kBuiltInGateway);
    const std::string text = paths::read_file(file);
    boost::json::value document;
    try {
        document = json::parse(json::strip_bom(text));
    } catch (const InvalidArgument&) {
        throw MalformedJson("Installer defaults are not valid JSON");
    }
    const auto* gateway = document.is_object() ? document.as_object().if_contains("gateway") : nullptr;
    if (gateway == nullptr) throw MissingMember("Installer defaults have no gateway");
    if (!gateway->is_string()) return agent::normalise_gateway("");
    return agent::normalise_gateway(gateway->as_string());
}

std::string default_gateway() { return default_gateway(resource_folder()); }

}  // namespace quorlen::installed
