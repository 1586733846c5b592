// Shared libraries opened at run time, for dependencies that only some actions use, so that the
// others start without loading them (and without the system's loader relocating them).
//
// A library once opened stays loaded until the process ends: its functions may be in use on any
// thread, and some libraries cannot be unloaded safely. Callable from any thread.
#pragma once

#include <string>

namespace quorlen::platform {

struct OpenedLibrary {
    void* handle = nullptr;  // null when the library could not be opened
    std::string error;       // then: the system loader's reason
};

// The file name of a library by its base name and interface version, as the system's loader
// searches for it: "libcurl.so.4" on Linux, "libcurl-4.dll" on Windows.
std::string library_file_name(const std::string& base, int version);

// Opens `file`, searched for as the system's loader does (for the executable's own run path first).
OpenedLibrary open_library(const std::string& file);

// The address of `symbol` in an opened library, or null when the library has none.
void* library_symbol(void* handle, const char* symbol);

}  // namespace quorlen::platform
