#include "file_methods_fixture.hpp"

#include "methods/delete_file/delete_file.hpp"

#include <boost/json/array.hpp>

#include <sys/stat.h>

#include <map>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

class DeleteFileTest : public FileMethodsTest {};
class ListDirectoryTest : public FileMethodsTest {};

TEST_F(DeleteFileTest, DeletesAFileAndReportsThePathAsGiven) {
    testing::write_file(dir / "f.txt", "x");
    ScopedHome home(dir.path());
    EXPECT_EQ(text_of("delete_file", {{"path", "~/f.txt"}}), "{\n  \"ok\": true,\n  \"path\": \"~/f.txt\"\n}");
    EXPECT_FALSE(fs::exists(dir / "f.txt"));
}

TEST_F(DeleteFileTest, RefusesAFolderAndLeavesIt) {
    fs::create_directory(dir / "folder");
    testing::write_file(dir / "folder" / "kept.txt", "x");
    for (const auto& given : {at("folder"), at("folder") + "/", at("folder") + "/."}) {
        try {
            methods::delete_file::DeleteFileAdapter().delete_file(given);
            ADD_FAILURE() << "folder deleted: " << given;
        } catch (const OsError& e) {
            EXPECT_EQ(e.code().value(), EISDIR);
            EXPECT_EQ(os_error_text(e), "Refusing to delete directory with delete_file: " + at("folder"));
        }
    }
    EXPECT_EQ(call("delete_file", {{"path", at("folder")}}).failure,
              "OsError: Refusing to delete directory with delete_file: " + at("folder"));
    EXPECT_TRUE(fs::exists(dir / "folder" / "kept.txt"));
}

TEST_F(DeleteFileTest, DeletesTheLinkNeverItsTarget) {
    fs::create_directory(dir / "target_dir");
    testing::write_file(dir / "target_dir" / "kept.txt", "x");
    testing::write_file(dir / "target.txt", "y");
    fs::create_directory_symlink(dir / "target_dir", dir / "dir_link");
    fs::create_symlink(dir / "target.txt", dir / "file_link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const std::string link : {"dir_link", "dir_link/", "file_link", "dangling"}) {
        if (link == "dir_link/") fs::create_directory_symlink(dir / "target_dir", dir / "dir_link");
        text_of("delete_file", {{"path", at(link)}});
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / link))) << link;
    }
    EXPECT_EQ(testing::read_file(dir / "target_dir" / "kept.txt"), "x");
    EXPECT_EQ(testing::read_file(dir / "target.txt"), "y");
}

TEST_F(DeleteFileTest, MissingEntryIsAnOperatingSystemError) {
    EXPECT_EQ(call("delete_file", {{"path", at("absent")}}).failure,
              "OsError: [Errno 2] No such file or directory: '" + at("absent") + "'");
}

TEST_F(ListDirectoryTest, EmptyFolderIsAnEmptyArray) {
    fs::create_directory(dir / "empty");
    EXPECT_EQ(text_of("list_directory", {{"path", at("empty")}}), "[]");
}

TEST_F(ListDirectoryTest, ReportsKindsWithoutResolvingEntries) {
    fs::create_directory(dir / "real");
    const fs::path real = dir / "real";
    testing::write_file(real / "file.txt", "x");
    testing::write_file(real / ".hidden", "x");
    fs::create_directory(real / "sub");
    fs::create_symlink(real / "file.txt", real / "file_link");
    fs::create_directory_symlink(real / "sub", real / "dir_link");
    fs::create_symlink(real / "nowhere", real / "dangling");
    ASSERT_EQ(::mkfifo((real / "pipe").c_str(), 0600), 0);
    fs::create_directory_symlink(real, dir / "alias");

    // Listed through a linked folder: entry paths use the resolved folder.
    const auto entries = json::parse(text_of("list_directory", {{"path", at("alias")}})).as_array();
    std::map<std::string, std::pair<std::string, std::string>> seen;  // name -> (path, kind)
    for (const auto& e : entries) {
        const auto& o = e.as_object();
        ASSERT_EQ(o.size(), 3u);
        EXPECT_EQ(o.begin()->key(), "name");  // key order name, path, kind
        EXPECT_EQ(std::next(o.begin())->key(), "path");
        seen[std::string(o.at("name").as_string())] = {std::string(o.at("path").as_string()),
                                                       std::string(o.at("kind").as_string())};
    }
    const std::map<std::string, std::string> kinds = {
        {"file.txt", "file"},  {".hidden", "file"},   {"sub", "directory"}, {"file_link", "other"},
        {"dir_link", "other"}, {"dangling", "other"}, {"pipe", "other"},
    };
    ASSERT_EQ(seen.size(), kinds.size());
    for (const auto& [name, kind] : kinds) {
        EXPECT_EQ(seen[name].second, kind) << name;
        EXPECT_EQ(seen[name].first, (real / name).string()) << name;
    }
}

TEST_F(ListDirectoryTest, AFileOrMissingFolderIsAnOperatingSystemError) {
    testing::write_file(dir / "f.txt", "x");
    EXPECT_EQ(call("list_directory", {{"path", at("f.txt")}}).failure,
              "OsError: [Errno 20] Not a directory: '" + at("f.txt") + "'");
    EXPECT_EQ(call("list_directory", {{"path", at("absent")}}).failure,
              "OsError: [Errno 2] No such file or directory: '" + at("absent") + "'");
}

}  // namespace
}  // namespace quorlen::testing
