// Where the program's own files lie, and whether it runs as the packaged executable.
//
// A packaged bundle is a folder holding the executables, the resource folder `resources/` and
// the marker file `packaged-bundle` that only the packaging step writes. A program whose folder
// has that marker (a regular file, not a symbolic link) runs as the packaged executable; a
// development build has none. The resource folder is `resources/` beside the executable in both.
#pragma once

#include <filesystem>
#include <string>

namespace quorlen::installed {

inline constexpr const char* kBundleMarker = "packaged-bundle";
// The gateway origin used when neither the command line nor the installer defaults name one.
inline constexpr const char* kBuiltInGateway = "https://gateway.quorlen.example";

// The folder of the running executable, resolved.
std::filesystem::path program_folder();
std::filesystem::path resource_folder();
// Whether `folder` (a program folder) carries the bundle marker.
bool is_packaged_folder(const std::filesystem::path& folder);
bool running_packaged();

// The default gateway origin, normalised: the `gateway` member of
// `<resources>/agent/installer_defaults.json` when that file exists, else the built-in one.
// A file that does not parse fails with MalformedJson, one without the member with MissingMember,
// a bad origin with the gateway rule's InvalidValue.
std::string default_gateway(const std::filesystem::path& resources);
std::string default_gateway();

}  // namespace quorlen::installed
