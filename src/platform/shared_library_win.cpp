#include "platform/shared_library.hpp"

#include "platform/windows_text.hpp"

#include <system_error>

namespace quorlen::platform {

std::string library_file_name(const std::string& base, int version) {
    return "lib" + base + "-" + std::to_string(version) + ".dll";
}

OpenedLibrary open_library(const std::string& file) {
    // The executable's folder first, then the system folders; never the current folder, so a
    // document's folder cannot plant a library.
    OpenedLibrary opened;
    opened.handle = ::LoadLibraryExW(windows_text::widen(file).c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (opened.handle == nullptr) {
        opened.error = std::system_category().message(static_cast<int>(::GetLastError()));
    }
    return opened;
}

void* library_symbol(void* handle, const char* symbol) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), symbol));
}

}  // namespace quorlen::platform
