// libcurl opened at run time: the system's copy binds every function the HTTP client calls, and a
// library that is missing or is not libcurl fails with a message naming the file and the reason.
#include "platform/curl_library.hpp"

#include "base/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorlen::platform {
namespace {

TEST(CurlLibrary, TheSystemsLibraryBindsEveryFunction) {
    EXPECT_EQ(curl_library_file(), "libcurl.so.4");
    // Throws unless every function is there.
    const CurlLibrary curl = load_curl_library(curl_library_file());
    EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
    // The process's own copy is the same library, loaded once.
    EXPECT_EQ(curl_library().easy_init, curl.easy_init);
}

TEST(CurlLibrary, AnUnusableLibraryIsATransportErrorNamingItAndTheReason) {
    struct Case {
        std::string file;
        std::string message;
    };
    for (const Case& c : {
             Case{"libquorlen-absent.so.4",
                  "HTTP client unavailable: cannot load libquorlen-absent.so.4: libquorlen-absent.so.4: cannot open "
                  "shared object file: No such file or directory"},
             // A library that exists but is not libcurl (zlib, loaded with libpng).
             Case{"libz.so.1", "HTTP client unavailable: libz.so.1 has no curl_global_init"},
         }) {
        try {
            (void)load_curl_library(c.file);
            ADD_FAILURE() << c.file << " loaded";
        } catch (const TransportError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace quorlen::platform
