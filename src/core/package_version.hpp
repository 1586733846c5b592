// The package version of this program (`major.minor.patch`).
//
// Defined alone in package_version.cpp, so a test program of another version links its own
// definition in its place: one small object and a link.
#pragma once

namespace quorlen {

extern const char kPackageVersion[];

}  // namespace quorlen
