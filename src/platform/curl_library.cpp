#include "platform/curl_library.hpp"

#include "base/errors.hpp"
#include "platform/shared_library.hpp"

#include <exception>
#include <variant>

namespace quorlen::platform {
namespace {

template <class Fn>
void bind(void* handle, const std::string& file, Fn& fn, const char* name) {
    void* address = library_symbol(handle, name);
    if (address == nullptr) throw TransportError("HTTP client unavailable: " + file + " has no " + name);
    fn = reinterpret_cast<Fn>(address);
}

}  // namespace

std::string curl_library_file() { return library_file_name("curl", 4); }

CurlLibrary load_curl_library(const std::string& file) {
    const OpenedLibrary opened = open_library(file);
    if (opened.handle == nullptr) {
        throw TransportError("HTTP client unavailable: cannot load " + file + ": " + opened.error);
    }
    CurlLibrary curl;
    bind(opened.handle, file, curl.global_init, "curl_global_init");
    bind(opened.handle, file, curl.easy_init, "curl_easy_init");
    bind(opened.handle, file, curl.easy_cleanup, "curl_easy_cleanup");
    bind(opened.handle, file, curl.easy_setopt, "curl_easy_setopt");
    bind(opened.handle, file, curl.easy_getinfo, "curl_easy_getinfo");
    bind(opened.handle, file, curl.easy_perform, "curl_easy_perform");
    bind(opened.handle, file, curl.easy_strerror, "curl_easy_strerror");
    bind(opened.handle, file, curl.slist_append, "curl_slist_append");
    bind(opened.handle, file, curl.slist_free_all, "curl_slist_free_all");
    if (const CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        throw TransportError("HTTP client unavailable: " + file + " failed to initialise: " + curl.easy_strerror(rc));
    }
    return curl;
}

const CurlLibrary& curl_library() {
    // A function-local static: initialised once, and other threads wait for the first load.
    static const std::variant<CurlLibrary, std::string> loaded = []() -> std::variant<CurlLibrary, std::string> {
        try {
            return load_curl_library(curl_library_file());
        } catch (const TransportError& e) {
            return std::string(e.what());
        }
    }();
    if (const auto* error = std::get_if<std::string>(&loaded)) throw TransportError(*error);
    return std::get<CurlLibrary>(loaded);
}

}  // namespace quorlen::platform
