#include "base/errors.hpp"
#include "desktop/shell.hpp"

namespace quorlen::desktop {

std::unique_ptr<LocalSite> open_local_site(const std::filesystem::path&, const std::string&, const std::string&) {
    throw OperationError("The local server is not available in this build");
}

}  // namespace quorlen::desktop
