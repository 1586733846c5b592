// A trust root that holds a key only while the program runs from an installer's staging folder
// (<prefix>/.staging-<random>/app/): linked into a release that passes the installer's self-test
// and fails it once installed, so that the update helper has to roll back. It never verifies a
// signature; the key is a placeholder of the right form.
#include "update/trust_root.hpp"

#include <filesystem>
#include <system_error>

namespace quorlen::update {

namespace {
constexpr TrustedKey kPlaceholder[] = {
    {"0000000000000000", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
};
}  // namespace

TrustRoot trusted_update_keys() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const bool staged = !ec && exe.parent_path().parent_path().filename().string().starts_with(".staging-");
    if (staged) return kPlaceholder;
    return {};
}

}  // namespace quorlen::update
