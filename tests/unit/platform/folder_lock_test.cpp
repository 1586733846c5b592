#include "platform/folder_lock.hpp"
#include "platform/paths.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorlen::platform {
namespace {
namespace fs = std::filesystem;

TEST(FolderLock, OneHolderAtATimeAndNothingLeftInTheFolder) {
    testing::TempDir dir;
    {
        auto first = FolderLock::try_lock(dir.path());
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(FolderLock::try_lock(dir.path()).has_value());
        const FolderLock moved = std::move(*first);
        first.reset();  // the moved-from object releases nothing
        EXPECT_FALSE(FolderLock::try_lock(dir.path()).has_value());
    }
    EXPECT_TRUE(FolderLock::try_lock(dir.path()).has_value());
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(testing::failure_of([&] { FolderLock::try_lock(dir / "missing"); }).rfind("OsError: [Errno 2]", 0), 0u);
}

TEST(UniqueFolder, FreshOwnerOnlyFoldersWithThePrefix) {
    testing::TempDir dir;
    const fs::path a = paths::create_unique_folder(dir.path(), ".staging-");
    const fs::path b = paths::create_unique_folder(dir.path(), ".staging-");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), dir.path());
    EXPECT_EQ(a.filename().string().rfind(".staging-", 0), 0u);
    EXPECT_EQ(a.filename().string().size(), std::string(".staging-").size() + 12);
    EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace quorlen::platform
