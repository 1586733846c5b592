// The account file's rules: what counts as an account, how it is written, and the record built
// from a token answer.
#include "desktop/account_file.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <sys/stat.h>

namespace quorlen::desktop {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;
using testing::failure_of;
using testing::TempDir;

constexpr const char* kGateway = "https://gw.example";

int mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(AccountRecord, FillsWhatTheAnswerLeavesOut) {
    const bj::value previous = "old-refresh";
    struct Case {
        const char* answer;
        const char* record;
    } cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":60,"scope":"s"})",
         R"({"gateway":"https://gw.example","client_id":"c","access_token":"a","refresh_token":"r","expires_at":1060,"scope":"s"})"},
        {R"({"access_token":"a"})",
         R"({"gateway":"https://gw.example","client_id":"c","access_token":"a","refresh_token":"old-refresh","expires_at":4600,"scope":"fleet:control"})"},
        {R"({"access_token":"a","refresh_token":null,"expires_in":null,"scope":""})",
         R"({"gateway":"https://gw.example","client_id":"c","access_token":"a","refresh_token":"old-refresh","expires_at":4600,"scope":"fleet:control"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bj::serialize(account_record(kGateway, "c", bj::parse(c.answer), previous, 1000)), c.record)
            << c.answer;
    }
    EXPECT_EQ(account_record(kGateway, "c", bj::parse(R"({"access_token":"a"})"), nullptr, 0).at("refresh_token"),
              nullptr);
    // A lifetime at the edge of the integer range neither wraps into the past nor the future.
    const auto expiry = [&](const char* lifetime) {
        const std::string answer = std::string(R"({"access_token":"a","expires_in":)") + lifetime + "}";
        return account_record(kGateway, "c", bj::parse(answer), nullptr, 1000).at("expires_at").as_int64();
    };
    EXPECT_GT(expiry("9223372036854775807"), 1000);
    EXPECT_LT(expiry("-9223372036854775808"), 1000);
    for (const char* bad : {R"({})", R"({"access_token":""})", R"({"access_token":7})", "[]"}) {
        EXPECT_EQ(failure_of([&] { account_record(kGateway, "c", bj::parse(bad), nullptr, 0); }),
                  "InvalidValue: The token answer carries no access_token")
            << bad;
    }
}

TEST(AccountFile, WritesOwnerOnlyInOneRenameAndReadsBack) {
    TempDir dir;
    const fs::path path = dir / kAccountFileName;
    const bj::object record = account_record(kGateway, "c", bj::parse(R"({"access_token":"ä"})"), nullptr, 5);
    write_account_file(path, record);
    EXPECT_EQ(mode_of(path), 0600);
    EXPECT_EQ(testing::read_file(path),
              R"({"gateway":"https://gw.example","client_id":"c","access_token":"\u00e4","refresh_token":null,)"
              R"("expires_at":3605,"scope":"fleet:control"})");
    EXPECT_EQ(read_account_file(path, kGateway), record);
    // Nothing but the file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AccountFile, OnlyARegularFileOfThisGatewayCounts) {
    TempDir dir;
    const fs::path path = dir / kAccountFileName;
    const char* unusable[] = {
        "{not json",
        "[]",
        R"({"gateway":"https://other.example","client_id":"c"})",
        R"({"gateway":"https://gw.example/","client_id":"c"})",
        R"({"gateway":"https://gw.example","client_id":7})",
        R"({"gateway":"https://gw.example"})",
    };
    for (const char* text : unusable) {
        testing::write_file(path, text);
        EXPECT_FALSE(read_account_file(path, kGateway).has_value()) << text;
    }
    fs::remove(path);
    EXPECT_FALSE(read_account_file(path, kGateway).has_value());
    fs::create_directory(path);
    EXPECT_FALSE(read_account_file(path, kGateway).has_value());
    // A pipe in its place is refused without blocking on it.
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(read_account_file(path, kGateway).has_value());
}

TEST(AccountFile, ASymbolicLinkIsNeverFollowedNorWrittenThrough) {
    TempDir dir;
    const fs::path path = dir / kAccountFileName;
    const fs::path target = dir / "elsewhere.json";
    const std::string valid = R"({"gateway":"https://gw.example","client_id":"c","access_token":"a"})";
    testing::write_file(target, valid);
    fs::create_symlink(target, path);
    EXPECT_FALSE(read_account_file(path, kGateway).has_value());
    const bj::object record = account_record(kGateway, "c", bj::parse(R"({"access_token":"b"})"), nullptr, 0);
    EXPECT_EQ(failure_of([&] { write_account_file(path, record); }),
              "InvalidValue: Account state must not be a symbolic link");
    EXPECT_EQ(testing::read_file(target), valid);
    remove_account_file(path);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(testing::read_file(target), valid);
}

TEST(AccountFile, AFileOthersCouldReadIsMadeOwnerOnlyBeforeUse) {
    TempDir dir;
    const fs::path path = dir / kAccountFileName;
    testing::write_file(path, R"({"gateway":"https://gw.example","client_id":"c","access_token":"a"})");
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(read_account_file(path, kGateway).has_value());
    EXPECT_EQ(mode_of(path), 0600);
}

}  // namespace
}  // namespace quorlen::desktop
