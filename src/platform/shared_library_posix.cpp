#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace quorlen::platform {

std::string library_file_name(const std::string& base, int version) {
#if defined(__APPLE__)
    return "lib" + base + "." + std::to_string(version) + ".dylib";
#else
    return "lib" + base + ".so." + std::to_string(version);
#endif
}

OpenedLibrary open_library(const std::string& file) {
    // Called from our executable, dlopen searches its DT_RUNPATH, so a bundle's lib/ comes before
    // the system's copy. RTLD_LOCAL: the library's symbols stay out of the global scope.
    OpenedLibrary opened;
    opened.handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (opened.handle == nullptr) {
        const char* reason = ::dlerror();
        opened.error = reason != nullptr ? reason : "unknown loader error";
    }
    return opened;
}

void* library_symbol(void* handle, const char* symbol) { return ::dlsym(handle, symbol); }

}  // namespace quorlen::platform
