#include "support.hpp"
#include "support/test_support.hpp"

#include "base/json.hpp"
#include "methods/show_file/file_delivery.hpp"
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>
#include <chrono>
#include <fstream>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

class LinkMode : public ::testing::Test {
protected:
    fs::path store() const { return dir / "store"; }
    TempDir dir;
};

TEST_F(LinkMode, SnapshotMetadataLinksAndCopy) {
    const std::string bytes(3 * 1048576 + 17, 'q');  // several chunks and a partial one
    write_file(dir / "data.pdf", bytes);
    FileDelivery delivery(delivery_config(store()), true);
    const std::int64_t before = now_seconds();
    Result r = delivery.result((dir / "data.pdf").string());
    const auto& meta = r.at("structuredContent").as_object();
    EXPECT_EQ(keys(meta), (std::vector<std::string>{"artifactId", "name", "mimeType", "size", "sha256", "expiresAt",
                                                    "downloadUrl", "url", "inlineIncluded"}));
    const std::string id(meta.at("artifactId").as_string());
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(meta.at("name"), "data.pdf");
    EXPECT_EQ(meta.at("size"), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(str(meta.at("sha256")), crypto::sha256_hex(bytes));
    const std::int64_t expires = meta.at("expiresAt").as_int64();
    EXPECT_GE(expires, before + 3600);
    EXPECT_LE(expires, now_seconds() + 3600);

    // The snapshot is a byte-for-byte copy; the source stays untouched.
    EXPECT_EQ(read_file(store() / (id + ".bin")), bytes);
    EXPECT_EQ(store_files(store()), std::vector<std::string>{id + ".bin"});
    EXPECT_EQ(store_count(store()), 1);

    // A PDF is download-only: url equals downloadUrl, and the link block carries it.
    EXPECT_EQ(meta.at("url"), meta.at("downloadUrl"));
    auto link = parse_link(std::string(meta.at("downloadUrl").as_string()));
    EXPECT_EQ(link["origin"], "http://127.0.0.1:8787");
    EXPECT_EQ(link["id"], id);
    EXPECT_EQ(link["expires"], std::to_string(expires));
    EXPECT_EQ(link["mode"], "download");
    EXPECT_EQ(link["signature"], file_link_signature(store_key(store()), id, link["expires"], "download"));
    const auto& content = r.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0], (bj::object{{"type", "resource_link"},
                                      {"uri", meta.at("downloadUrl")},
                                      {"name", "data.pdf"},
                                      {"mimeType", "application/pdf"},
                                      {"size", meta.at("size")}}));
    EXPECT_EQ(std::string(content[1].at("text").as_string()), json::plain(meta));

    // Links refer to the snapshot, not to the source.
    fs::remove(dir / "data.pdf");
    auto resolved = delivery.resolve(id, link["expires"], "download", link["signature"]);
    EXPECT_EQ(resolved.file, store() / (id + ".bin"));
    bj::object stored = meta;
    for (const char* k : {"downloadUrl", "url", "inlineIncluded"}) stored.erase(k);
    EXPECT_EQ(resolved.metadata, stored);
}

TEST_F(LinkMode, WhatIsInlineAndWhatUrlModeEachTypeGets) {
    struct Case {
        const char* name;
        std::size_t size;
        bool inline_content;
        const char* first_block;  // type of the first content block
        const char* url_mode;
    } cases[] = {
        {"small.png", 100, true, "image", "inline"},
        {"small.png", 100, false, "resource_link", "inline"},
        {"big.jpg", 4096, true, "resource_link", "inline"},  // over the inline limit below
        {"edge.gif", 1024, true, "image", "inline"},         // exactly at the limit
        {"voice.mp3", 100, true, "audio", "inline"},
        {"clip.mp4", 100, true, "resource_link", "inline"},  // video is never inline
        {"doc.pdf", 100, true, "resource_link", "download"},
        {"icon.svg", 100, true, "resource_link", "download"},  // not an image type
        {"notes.txt", 100, true, "resource_link", "download"},
    };
    FileDelivery delivery(delivery_config(store(), 3600, 1024), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes(c.size, 'b');
        write_file(dir / c.name, bytes);
        Result r = delivery.result((dir / c.name).string(), c.inline_content);
        const auto& meta = r.at("structuredContent").as_object();
        const auto& first = r.at("content").as_array()[0].as_object();
        EXPECT_EQ(str(first.at("type")), c.first_block);
        EXPECT_EQ(parse_link(std::string(meta.at("url").as_string()))["mode"], c.url_mode);
        EXPECT_EQ(parse_link(std::string(meta.at("downloadUrl").as_string()))["mode"], "download");
        const bool inline_block = std::string(c.first_block) != "resource_link";
        EXPECT_EQ(meta.at("inlineIncluded"), inline_block);
        EXPECT_EQ(r.at("content").as_array().size(), 2u);
        if (inline_block) {
            EXPECT_EQ(str(first.at("data")), crypto::base64_encode(bytes));
        } else {
            EXPECT_EQ(first.at("uri"), meta.at("downloadUrl"));
        }
    }
}

TEST_F(LinkMode, NoInlineLimitWhenZero) {
    write_file(dir / "big.png", std::string(20000, 'p'));
    FileDelivery delivery(delivery_config(store(), 3600, 0), true);
    Result r = delivery.result((dir / "big.png").string());
    EXPECT_EQ(r.at("content").as_array()[0].at("type"), "image");
}

TEST_F(LinkMode, LifetimeZeroNeverExpires) {
    write_file(dir / "a.png", "png");
    FileDelivery delivery(delivery_config(store(), 0), true);
    Result r = delivery.result((dir / "a.png").string());
    const auto& meta = r.at("structuredContent").as_object();
    EXPECT_EQ(meta.at("expiresAt"), 0);
    auto link = parse_link(std::string(meta.at("url").as_string()));
    EXPECT_EQ(link["expires"], "0");
    EXPECT_NO_THROW(delivery.resolve(link["id"], "0", "inline", link["signature"]));
    EXPECT_EQ(delivery.prune_expired(), 0u);
    EXPECT_EQ(store_count(store()), 1);
}

TEST_F(LinkMode, StoreIsPrivateAndKeepsItsKey) {
    write_file(dir / "a.png", "png");
    FileDelivery first(delivery_config(store()), true);
    auto url = std::string(first.result((dir / "a.png").string()).at("structuredContent").at("url").as_string());
    struct stat st {};
    ASSERT_EQ(::stat(store().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((store() / "index.sqlite3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store_key(store()).size(), 32u);

    // A second delivery on the same store (a later run) verifies the first one's links.
    FileDelivery second(delivery_config(store()), true);
    auto link = parse_link(url);
    EXPECT_NO_THROW(second.resolve(link["id"], link["expires"], link["mode"], link["signature"]));
    const std::string key = store_key(store());
    second.result((dir / "a.png").string());
    EXPECT_EQ(store_key(store()), key);
}

// A writer that changes the file while it is copied: the copy fails and leaves nothing behind.
TEST_F(LinkMode, FileChangedDuringCopy) {
    struct Case {
        const char* what;
        void (*change)(const fs::path&);
    } cases[] = {
        {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"truncated", [](const fs::path& p) { fs::resize_file(p, 10); }},
        {"rewritten in place",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(5);
             f << "X";
             f.close();
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir / "growing.png";
        write_file(source, std::string(3 * 1048576, 'g'));
        FileDelivery delivery(delivery_config(store()), true);
        bool changed = false;
        delivery.set_copy_observer([&](std::uint64_t copied) {
            if (copied >= 1048576 && !changed) {
                changed = true;
                c.change(source);
            }
        });
        expect_method_error([&] { delivery.result(source.string()); }, "FILE_CHANGED",
                            "The file changed during export. Retry after the writer finishes.");
        EXPECT_TRUE(changed);
        EXPECT_TRUE(store_files(store()).empty());
        if (fs::exists(store() / "index.sqlite3")) {
            EXPECT_EQ(store_count(store()), 0);
        }
    }
}

TEST_F(LinkMode, UnreadableSourceLeavesNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
    write_file(dir / "secret.png", "x");
    fs::permissions(dir / "secret.png", fs::perms::none);
    FileDelivery delivery(delivery_config(store()), true);
    EXPECT_THROW(delivery.result((dir / "secret.png").string()), std::system_error);
    EXPECT_TRUE(store_files(store()).empty());
}

}  // namespace
}  // namespace quorlen::testing
