// The package version. Nothing else belongs in this file: test programs replace it at link time.
#include "core/package_version.hpp"

namespace quorlen {

const char kPackageVersion[] = "0.5.3";

}  // namespace quorlen
