#include "desktop/navigation_guard.hpp"
#include "fake_window.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorlen::desktop {
namespace {

using testing::FakeWindow;

const std::string kLocal = "http://127.0.0.1:41234/";

TEST(LocalPage, SchemeHostAndPortDecide) {
    struct Case {
        const char* url;
        bool local;
    };
    const Case cases[] = {
        {"http://127.0.0.1:41234/", true},
        {"http://127.0.0.1:41234/oauth/complete?ok=1", true},
        {"HTTP://127.0.0.1:41234/index.html#x", true},
        {"http://127.0.0.1:41235/", false},      // another port
        {"http://127.0.0.1/", false},            // default port 80
        {"https://127.0.0.1:41234/", false},     // another scheme
        {"http://localhost:41234/", false},      // another host name
        {"http://user@127.0.0.1:41234/", true},  // user info is not part of the origin
        {"https://gateway.example/fleet", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"not a url", false},
        {"", false},
        {"http://127.0.0.1:99999/", false},               // port out of range
        {"http://127.0.0.1:41234.evil.example/", false},  // not a port: another host
        {"http:127.0.0.1:41234/", false},                 // no authority at all
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_page(c.url, kLocal), c.local) << c.url;
}

struct GuardFixture : ::testing::Test {
    FakeWindow window;
    std::vector<std::string> opened;
    bool refuse = false;

    void SetUp() override {
        install_local_navigation_guard(window, kLocal, [this](const std::string& url) {
            opened.push_back(url);
            if (refuse) throw std::runtime_error("EXTERNAL_URL_FORBIDDEN");
        });
    }
};

TEST_F(GuardFixture, LocalPagesStay) {
    window.navigate(kLocal + "index.html");
    window.navigate(std::nullopt);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(GuardFixture, ForeignPageGoesToTheControllerAndTheWindowReturns) {
    window.navigate("https://gateway.example/fleet");
    EXPECT_EQ(opened, std::vector<std::string>{"https://gateway.example/fleet"});
    EXPECT_EQ(window.calls, std::vector<std::string>{"load " + kLocal});
}

TEST_F(GuardFixture, RefusedPageIsDroppedAndTheWindowStillReturns) {
    refuse = true;
    window.navigate("https://elsewhere.example/");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(window.calls, std::vector<std::string>{"load " + kLocal});
    // The reload of the local UI is itself local and settles.
    window.navigate(kLocal);
    EXPECT_EQ(window.calls.size(), 1u);
}

}  // namespace
}  // namespace quorlen::desktop
