#include "installed/install.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace quorlen::installed {
namespace {
namespace fs = std::filesystem;

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A program folder and a host whose self-test and service stop the test scripts.
struct Fixture {
    testing::TempDir dir;
    fs::path prefix = dir / "prefix";
    InstallHost host;
    std::vector<fs::path> self_tested;
    int stops = 0;
    std::function<void()> on_stop;

    explicit Fixture(const std::string& version) {
        host.source = dir / ("program-" + version);
        fs::create_directories(host.source / "resources");
        testing::write_file(host.source / "quorlen-agent", version);
        testing::write_file(host.source / "packaged-bundle", "");
        fs::create_symlink("quorlen-agent", host.source / "link");
        host.packaged = true;
        host.self_test = [this](const fs::path& executable) {
            self_tested.push_back(executable);
            return testing::read_file(executable) == "broken" ? 1 : 0;
        };
        host.stop_service = [this] {
            ++stops;
            if (on_stop) on_stop();
        };
    }
    std::string install(std::string* printed = nullptr) {
        std::ostringstream out;
        std::string failure = testing::failure_of([&] { install_files(prefix.string(), out, host); });
        if (printed != nullptr) *printed = out.str();
        return failure;
    }
    std::string installed() const { return testing::read_file(prefix / "app" / "quorlen-agent"); }
};

TEST(InstallFiles, StagesSelfTestsThenReplacesKeepingTheOldCopy) {
    Fixture f("one");
    std::string printed;
    EXPECT_EQ(f.install(&printed), "succeeded");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(f.installed(), "one");
    EXPECT_TRUE(fs::is_symlink(f.prefix / "app" / "link"));  // copied as a link
    ASSERT_EQ(f.self_tested.size(), 1u);
    EXPECT_EQ(f.self_tested[0].parent_path().filename(), "app");
    EXPECT_EQ(f.self_tested[0].parent_path().parent_path().filename().string().rfind(".staging-", 0), 0u);
    EXPECT_EQ(f.self_tested[0].parent_path().parent_path().parent_path(), f.prefix);
    EXPECT_EQ(f.stops, 0);  // nothing was installed before: no service to stop

    testing::write_file(f.host.source / "quorlen-agent", "two");
    EXPECT_EQ(f.install(&printed), "succeeded");
    EXPECT_EQ(printed,
              "Previous program files retained for rollback: " + (f.prefix / "previous-update").string() + "\n");
    EXPECT_EQ(f.installed(), "two");
    EXPECT_EQ(testing::read_file(f.prefix / "previous-update" / "quorlen-agent"), "one");
    EXPECT_EQ(f.stops, 1);
    EXPECT_EQ(entries(f.prefix), (std::set<std::string>{"app", "installation.json", "previous-update"}));
}

TEST(InstallFiles, FailuresLeaveTheInstalledProgram) {
    Fixture f("one");
    ASSERT_EQ(f.install(), "succeeded");

    testing::write_file(f.host.source / "quorlen-agent", "broken");
    EXPECT_EQ(f.install(), "CommandFailed: The staged program's self-test failed with exit status 1");
    EXPECT_EQ(f.stops, 0);  // refused before the service was touched

    // The staged copy vanishes after the old one was moved away: the old one comes back.
    testing::write_file(f.host.source / "quorlen-agent", "two");
    f.on_stop = [&] {
        for (const auto& e : fs::directory_iterator(f.prefix)) {
            if (e.path().filename().string().rfind(".staging-", 0) == 0) fs::remove_all(e.path() / "app");
        }
    };
    EXPECT_EQ(f.install().rfind("OsError: [Errno 2]", 0), 0u);
    EXPECT_EQ(f.installed(), "one");
    EXPECT_EQ(entries(f.prefix), (std::set<std::string>{"app", "installation.json"}));

    f.host.packaged = false;
    EXPECT_EQ(f.install(), "OperationError: File installation requires the exported executable");
}

}  // namespace
}  // namespace quorlen::installed
