#include "support.hpp"
#include "support/test_support.hpp"

#include "methods/show_file/file_delivery.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorlen::testing {
namespace {

namespace fs = std::filesystem;

const std::string kMalformed = "A valid signed file link is required.";
const std::string kBadSignature = "Invalid file-link signature.";

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "report.pdf", "%PDF-1.4 test");
        auto meta = delivery.result((dir / "report.pdf").string()).at("structuredContent").as_object();
        link = parse_link(std::string(meta.at("downloadUrl").as_string()));
        id = link["id"];
    }
    fs::path store() const { return dir / "store"; }
    void resolve_fails(const std::string& lid, const std::string& expires, const std::string& mode,
                       const std::string& signature, const std::string& code, const std::string& message) {
        expect_method_error([&] { delivery.resolve(lid, expires, mode, signature); }, code, message);
    }
    std::string sign(const std::string& expires, const std::string& mode) {
        return file_link_signature(store_key(store()), id, expires, mode);
    }

    TempDir dir;
    FileDelivery delivery{delivery_config(dir / "store"), true};
    std::map<std::string, std::string> link;
    std::string id;
};

TEST_F(Store, ResolvesAnIntactLink) {
    auto resolved = delivery.resolve(id, link["expires"], "download", link["signature"]);
    EXPECT_EQ(read_file(resolved.file), "%PDF-1.4 test");
    EXPECT_EQ(str(resolved.metadata.at("artifactId")), id);
    // Leading zeros do not change the decimal value that was signed.
    EXPECT_NO_THROW(delivery.resolve(id, "000" + link["expires"], "download", link["signature"]));
}

TEST_F(Store, RefusesMalformedLinks) {
    const std::string sig = link["signature"], exp = link["expires"];
    std::string upper = sig;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string id, expires, mode, signature;
    } cases[] = {
        {id.substr(1), exp, "download", sig},
        {"../" + id.substr(3), exp, "download", sig},
        {id, "", "download", sig},
        {id, "-1", "download", sig},
        {id, "1e9", "download", sig},
        {id, std::string(21, '9'), "download", sig},
        {id, exp, "view", sig},
        {id, exp, "Download", sig},
        {id, exp, "download", upper},
        {id, exp, "download", sig.substr(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.expires + " " + c.mode + " " + c.signature);
        resolve_fails(c.id, c.expires, c.mode, c.signature, "INVALID_FILE_LINK", kMalformed);
    }
    // Without an index nothing can be verified.
    FileDelivery elsewhere(delivery_config(dir / "other"), true);
    expect_method_error([&] { elsewhere.resolve(id, exp, "download", sig); }, "INVALID_FILE_LINK", kMalformed);
    EXPECT_FALSE(fs::exists(dir / "other"));
}

TEST_F(Store, RefusesTamperedLinks) {
    const std::string sig = link["signature"], exp = link["expires"];
    std::string flipped = sig;
    flipped[0] = flipped[0] == '0' ? '1' : '0';
    resolve_fails(id, exp, "inline", sig, "INVALID_FILE_LINK", kBadSignature);  // mode changed
    resolve_fails(id, std::to_string(std::stoll(exp) + 60), "download", sig, "INVALID_FILE_LINK", kBadSignature);
    resolve_fails(id, "0", "download", sig, "INVALID_FILE_LINK", kBadSignature);  // made eternal
    resolve_fails(id, exp, "download", flipped, "INVALID_FILE_LINK", kBadSignature);
    resolve_fails(std::string(32, 'a'), exp, "download", sig, "INVALID_FILE_LINK", kBadSignature);  // other id
}

TEST_F(Store, ExpiredAndMismatchedLinks) {
    // Correctly signed links (made with the store's key) whose expiry is past, or not the row's.
    const std::string past = std::to_string(now_seconds() - 10);
    resolve_fails(id, past, "download", sign(past, "download"), "FILE_LINK_EXPIRED",
                  "The file link has expired. Call show_file again.");
    const std::string later = std::to_string(now_seconds() + 99999);
    resolve_fails(id, later, "download", sign(later, "download"), "FILE_NOT_FOUND",
                  "The file snapshot is unavailable.");
    const std::string huge(20, '9');
    resolve_fails(id, huge, "download", sign(huge, "download"), "FILE_NOT_FOUND", "The file snapshot is unavailable.");
    // The snapshot file gone while the row stays.
    fs::remove(store() / (id + ".bin"));
    resolve_fails(id, link["expires"], "download", link["signature"], "FILE_NOT_FOUND",
                  "The file snapshot is unavailable.");
}

TEST_F(Store, RevokeWithdrawsTheSnapshot) {
    delivery.revoke(id);
    EXPECT_FALSE(fs::exists(store() / (id + ".bin")));
    EXPECT_EQ(store_count(store()), 0);
    resolve_fails(id, link["expires"], "download", link["signature"], "FILE_NOT_FOUND",
                  "The file snapshot is unavailable or revoked.");
    EXPECT_NO_THROW(delivery.revoke(id));  // revoking twice is harmless
    for (std::string bad : {std::string("xyz"), id.substr(0, 31) + "G", std::string("../../etc/passwd")}) {
        try {
            delivery.revoke(bad);
            ADD_FAILURE() << bad;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid artifact ID");
        }
    }
}

TEST_F(Store, PruneRemovesOnlyExpiredSnapshots) {
    // A second, eternal snapshot beside the first.
    FileDelivery eternal(delivery_config(store(), 0), true);
    write_file(dir / "keep.png", "png");
    auto keep =
        std::string(eternal.result((dir / "keep.png").string()).at("structuredContent").at("artifactId").as_string());
    EXPECT_EQ(delivery.prune_expired(), 0u);

    store_exec(store(),
               "UPDATE artifacts SET expires = " + std::to_string(now_seconds() - 1) + " WHERE id = '" + id + "'");
    EXPECT_EQ(delivery.prune_expired(), 1u);
    EXPECT_EQ(store_files(store()), std::vector<std::string>{keep + ".bin"});
    EXPECT_EQ(store_count(store()), 1);

    // A row whose file is already gone is still pruned.
    store_exec(store(), "INSERT INTO artifacts VALUES ('" + std::string(32, 'c') + "', 5, '{}')");
    EXPECT_EQ(delivery.prune_expired(), 1u);
}

TEST_F(Store, TakingASnapshotPrunes) {
    store_exec(store(), "UPDATE artifacts SET expires = 1");
    write_file(dir / "next.pdf", "next");
    delivery.result((dir / "next.pdf").string());
    EXPECT_FALSE(fs::exists(store() / (id + ".bin")));
    EXPECT_EQ(store_count(store()), 1);
}

TEST(StoreWithoutIndex, PruneCreatesNothing) {
    TempDir dir;
    FileDelivery delivery(delivery_config(dir / "store"), true);
    EXPECT_EQ(delivery.prune_expired(), 0u);
    EXPECT_FALSE(fs::exists(dir / "store"));
}

// The store holds the signing key: a store left readable by others (by an older version or by
// hand) is made owner-only again the next time it is opened.
TEST_F(Store, AnOpenedStoreIsOwnerOnly) {
    fs::permissions(store(), static_cast<fs::perms>(0755));
    fs::permissions(store() / "index.sqlite3", static_cast<fs::perms>(0644));
    write_file(dir / "next.pdf", "next");
    delivery.result((dir / "next.pdf").string());
    EXPECT_EQ(fs::status(store()).permissions(), static_cast<fs::perms>(0700));
    EXPECT_EQ(fs::status(store() / "index.sqlite3").permissions(), static_cast<fs::perms>(0600));
}

}  // namespace
}  // namespace quorlen::testing
