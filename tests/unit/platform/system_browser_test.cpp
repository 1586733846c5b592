// The system browser opener against stand-in `xdg-open` programs on the search path.
#include "platform/system_browser.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quorlen::platform {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Puts `folder` alone on the search path while it lives.
class SearchPath {
public:
    explicit SearchPath(const fs::path& folder) {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~SearchPath() {
        if (saved_) {
            ::setenv("PATH", saved_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    std::optional<std::string> saved_;
};

void opener(const fs::path& bin, const std::string& body) {
    fs::create_directories(bin);
    testing::write_file(bin / "xdg-open", "#!/bin/sh\n" + body);
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
}

TEST(SystemBrowser, TheOpenersExitSaysWhetherThePageWasOpened) {
    TempDir dir;
    const std::string url = "https://gw.example/fleet?a=1&b=two words";
    opener(dir / "ok", "printf '%s' \"$1\" > \"" + (dir / "seen").string() + "\"\nexit 0\n");
    opener(dir / "fails", "exit 4\n");
    {
        SearchPath path(dir / "ok");
        EXPECT_TRUE(open_in_system_browser(url));
    }
    EXPECT_EQ(testing::read_file(dir / "seen"), url);  // one argument, as given, no shell
    {
        SearchPath path(dir / "fails");
        EXPECT_FALSE(open_in_system_browser(url));
    }
    {
        SearchPath path(dir / "nothing-here");
        EXPECT_FALSE(open_in_system_browser(url));
    }
}

}  // namespace
}  // namespace quorlen::platform
