// libcurl, opened at its first use rather than linked: its dependency tree (TLS, Kerberos, LDAP,
// SSH, ...) costs most of a process start in the loader's relocations, and only actions that make
// HTTPS requests need it. The header is still ours to compile against for types and constants.
//
// Used by the HTTP client alone (platform/http_client.cpp). Callable from any thread.
#pragma once

#include <curl/curl.h>

#include <string>

namespace quorlen::platform {

// The functions of libcurl that the HTTP client calls, looked up by name.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The library's file name on this system ("libcurl.so.4" on Linux).
std::string curl_library_file();

// Opens `file`, looks up every function and runs curl_global_init. Throws TransportError naming
// the file and the reason (the loader's, a missing function, a failed initialisation).
CurlLibrary load_curl_library(const std::string& file);

// The process's libcurl: loaded once, at the first call. When that load failed, every call throws
// the same TransportError again (nothing is retried: the files do not change under a process).
const CurlLibrary& curl_library();

}  // namespace quorlen::platform
