#include "base/errors.hpp"
#include "support/test_support.hpp"
#include "update/check.hpp"
#include "update/state_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorlen::update {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;
using testing::TempDir;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(UpdateFolder, IsOwnerOnlyBelowTheRealStateDirectoryAndNeverALink) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "state");
    const fs::path folder = update_folder(dir / "state");
    EXPECT_EQ(folder, fs::canonical(dir / "real") / "updates");
    EXPECT_EQ(mode_of(folder), 0700U);
    fs::permissions(folder, fs::perms::all);
    update_folder(dir / "state");
    EXPECT_EQ(mode_of(folder), 0700U);

    TempDir other;
    fs::create_directories(other / "state");
    fs::create_directories(other / "elsewhere");
    fs::create_directory_symlink(other / "elsewhere", other / "state" / "updates");
    try {
        update_folder(other / "state");
        ADD_FAILURE() << "a linked update folder was used";
    } catch (const InvalidValue& e) {
        EXPECT_STREQ(e.what(), "Update directory must not be a symbolic link");
    }
}

TEST(StateFiles, AreWrittenWholeOwnerOnlyAndReadBackOnlyWhenTheyAreOurs) {
    TempDir dir;
    const fs::path folder = update_folder(dir.path());
    const fs::path file = folder / "check.json";
    write_state_file(file, bj::object{{"checked_at", 5}, {"name", "é"}});
    EXPECT_EQ(testing::read_file(file), "{\"checked_at\":5,\"name\":\"é\"}\n");
    EXPECT_EQ(mode_of(file), 0600U);
    EXPECT_FALSE(fs::exists(folder / "check.json.tmp"));
    // A stale temporary file (or a link planted in its place) does not stop the next write.
    fs::create_symlink(dir / "target", folder / "check.json.tmp");
    write_state_file(file, bj::object{{"checked_at", 6}});
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_EQ(read_state_file(file)->at("checked_at"), 6);

    struct Case {
        const char* what;
        std::string content;
        bool readable;
    };
    const std::vector<Case> cases{
        {"an array", "[1]\n", false},
        {"not JSON", "{\"a\":", false},
        {"empty", "", false},
        {"the Windows helper's byte-order mark",
         "\xEF\xBB\xBF{\"schema_version\":1,\"status\":\"rolled_back\",\"version\":\"0.6.0\",\"finished_at\":9,"
         "\"detail\":\"new_self_test_failed\"}\r\n",
         true},
    };
    for (const Case& c : cases) {
        testing::write_file(folder / "result.json", c.content);
        EXPECT_EQ(read_state_file(folder / "result.json").has_value(), c.readable) << c.what;
    }
    EXPECT_EQ(read_state_file(folder / "result.json")->at("status"), "rolled_back");
    testing::write_file(dir / "planted.json", "{\"status\":\"success\"}");
    fs::remove(folder / "result.json");
    fs::create_symlink(dir / "planted.json", folder / "result.json");
    EXPECT_FALSE(read_state_file(folder / "result.json").has_value());
    fs::remove(folder / "result.json");
    fs::create_directory(folder / "result.json");
    EXPECT_FALSE(read_state_file(folder / "result.json").has_value());
}

TEST(CachedStatus, ShowsTheThreeFilesAndNullForEachOneAbsent) {
    TempDir dir;
    EXPECT_EQ(cached_update_status(dir.path()), (bj::object{{"check", nullptr}, {"pending", nullptr}, {"result", nullptr}}));
    testing::write_file(dir / "updates" / "check.json", "[\"not an object\"]");
    write_state_file(dir / "updates" / "result.json", bj::object{{"status", "failed"}});
    const bj::object status = cached_update_status(dir.path());
    EXPECT_TRUE(status.at("check").is_null());
    EXPECT_TRUE(status.at("pending").is_null());
    EXPECT_EQ(status.at("result"), (bj::object{{"status", "failed"}}));
}

TEST(GatewayOrigin, MustBeAnHttpsOrigin) {
    EXPECT_EQ(update_gateway_origin("https://gw.example/"), "https://gw.example");
    EXPECT_EQ(update_gateway_origin("https://gw.example:8443"), "https://gw.example:8443");
    const std::vector<std::pair<const char*, const char*>> cases{
        {"https://user:pw@gw.example", "Gateway must be a public HTTPS origin"},
        {"https:///path", "Gateway must be a public HTTPS origin"},
        {"http://gw.example", "Gateway must be an HTTPS origin"},
        {"https://gw.example/base", "Gateway must be an HTTPS origin"},
        {"https://gw.example/?q", "Gateway must be an HTTPS origin"},
        {"https://gw.example#f", "Gateway must be an HTTPS origin"},
        {"gw.example", "Gateway must be an HTTPS origin"},
    };
    for (const auto& [origin, message] : cases) {
        try {
            update_gateway_origin(origin);
            ADD_FAILURE() << origin << " was accepted";
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), message) << origin;
        }
    }
}

}  // namespace
}  // namespace quorlen::update
