#include "support/test_support.hpp"
#include "unit/methods/show_file/support.hpp"

#include "agent/cloud_delivery.hpp"
#include "base/json.hpp"
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using agent::AgentConfig;
using agent::CloudFileDelivery;

const std::string kGateway = "https://gw.example.test:8443";
const std::string kUploadFailed = "FILE_UPLOAD_FAILED: the cloud export did not complete.";

AgentConfig identity(const std::string& gateway = kGateway) {
    return AgentConfig(gateway, "machine-1", std::string(40, 'k'));
}

TEST(CloudUploadRules, MetadataHeaderIsCompactAscii) {
    bj::object meta{{"artifactId", "a"}, {"name", "日本.png"}, {"mimeType", "image/png"},
                    {"size", 3},         {"sha256", "ab"},     {"expiresAt", 1700000000},
                    {"url", "x"}};
    EXPECT_EQ(
        agent::upload_rules::metadata_header(meta),
        "{\"name\":\"\\u65e5\\u672c.png\",\"mimeType\":\"image/png\",\"sha256\":\"ab\",\"expiresAt\":1700000000}");
}

TEST(CloudUploadRules, LifetimeBetweenOneSecondAndOneDay) {
    const std::int64_t now = 1'700'000'000;
    for (std::int64_t ok : {now + 1, now + 3600, now + 86400})
        EXPECT_NO_THROW(agent::upload_rules::check_lifetime(ok, now));
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-5}, now + 86401, now + 90000})
        EXPECT_THROW(agent::upload_rules::check_lifetime(bad, now), InvalidValue) << bad;
}

TEST(CloudUploadRules, DestinationOnTheGatewayUnderFiles) {
    EXPECT_NO_THROW(agent::upload_rules::check_destination(kGateway + "/files/abc?sig=1", kGateway));
    for (std::string bad :
         {std::string("https://other.example.test:8443/files/abc"),
          std::string("http://gw.example.test:8443/files/abc"),
          std::string("https://gw.example.test/files/abc"),  // port differs
          std::string("https://user@gw.example.test:8443/files/abc"), kGateway + "/other/x", kGateway + "/files",
          kGateway + "/Files/x", std::string("/files/abc"), std::string("not a url"), std::string("")})
        EXPECT_THROW(agent::upload_rules::check_destination(bad, kGateway), InvalidValue) << bad;
}

class Cloud : public ::testing::Test {
protected:
    TempDir dir;
    Config config = delivery_config(dir / "store");
};

TEST_F(Cloud, GatewayLinkReplacesTheLocalLinks) {
    write_file(dir / "pic.png", "png-bytes");
    write_file(dir / "doc.pdf", "%PDF");
    std::vector<std::pair<fs::path, bj::object>> published;
    CloudFileDelivery delivery(config, identity(), [&](const fs::path& snapshot, const bj::object& meta) {
        EXPECT_TRUE(fs::is_regular_file(snapshot));
        published.emplace_back(snapshot, meta);
        return kGateway + "/files/" + std::string(meta.at("artifactId").as_string());
    });
    EXPECT_TRUE(delivery.http());

    Result image = delivery.result((dir / "pic.png").string());
    const auto& meta = image.at("structuredContent").as_object();
    const std::string link = kGateway + "/files/" + str(meta.at("artifactId"));
    EXPECT_EQ(str(meta.at("url")), link);
    EXPECT_EQ(str(meta.at("downloadUrl")), link);
    const auto& content = image.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0],
              (bj::object{{"type", "image"}, {"data", crypto::base64_encode("png-bytes")}, {"mimeType", "image/png"}}));
    EXPECT_EQ(str(content[1].at("text")), json::plain(meta));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].first, dir / "store" / (str(meta.at("artifactId")) + ".bin"));
    EXPECT_EQ(read_file(published[0].first), "png-bytes");

    Result pdf = delivery.result((dir / "doc.pdf").string());
    const auto& pdf_meta = pdf.at("structuredContent").as_object();
    const auto& link_block = pdf.at("content").as_array()[0];
    EXPECT_EQ(link_block.at("type"), "resource_link");
    EXPECT_EQ(link_block.at("uri"), pdf_meta.at("url"));
    EXPECT_EQ(str(pdf_meta.at("url")), kGateway + "/files/" + str(pdf_meta.at("artifactId")));
    // No local link is left anywhere in what the client gets.
    EXPECT_EQ(json::compact_ascii(pdf).find("127.0.0.1"), std::string::npos);
}

TEST_F(Cloud, AnyPublishingFailureIsOneFailure) {
    write_file(dir / "pic.png", "png");
    std::vector<std::function<std::string()>> failures{
        []() -> std::string { throw std::runtime_error("connection refused to 10.0.0.1"); },
        []() -> std::string { throw MethodError("SOMETHING", "detail"); },
        []() -> std::string { throw 42; },
    };
    for (auto& fail : failures) {
        CloudFileDelivery delivery(config, identity(), [&](const fs::path&, const bj::object&) { return fail(); });
        expect_method_error([&] { delivery.result((dir / "pic.png").string()); }, "FILE_UPLOAD_FAILED", kUploadFailed);
    }
    // The snapshots stay in the store until they expire.
    EXPECT_EQ(store_count(dir / "store"), 3);
}

TEST_F(Cloud, FailuresBeforePublishingKeepTheirCodes) {
    bool called = false;
    CloudFileDelivery delivery(config, identity(), [&](const fs::path&, const bj::object&) {
        called = true;
        return std::string();
    });
    expect_method_error([&] { delivery.result((dir / "missing.png").string()); }, "FILE_NOT_FOUND",
                        "The requested file does not exist.");
    expect_method_error([&] { delivery.result(dir.path().string()); }, "NOT_A_FILE",
                        "show_file accepts regular files, not directories or devices.");
    EXPECT_FALSE(called);
}

TEST_F(Cloud, BuiltInUploadRefusesLifetimesOutsideADayBeforeSending) {
    write_file(dir / "pic.png", "png");
    for (std::int64_t ttl : {0, 90000}) {
        // Port 1 on loopback: nothing would answer, and nothing is sent anyway.
        CloudFileDelivery delivery(delivery_config(dir / "store", ttl), identity("https://127.0.0.1:1"));
        expect_method_error([&] { delivery.result((dir / "pic.png").string()); }, "FILE_UPLOAD_FAILED", kUploadFailed);
        const bj::object meta{{"artifactId", std::string(32, 'a')},
                              {"name", "pic.png"},
                              {"mimeType", "image/png"},
                              {"sha256", "00"},
                              {"expiresAt", ttl == 0 ? 0 : 4'000'000'000}};
        try {
            delivery.upload(dir / "pic.png", meta);
            ADD_FAILURE() << ttl;
        } catch (const InvalidValue& e) {
            EXPECT_EQ(std::string(e.what()), "Cloud file links require a lifetime between 1 second and 24 hours");
        }
    }
}

}  // namespace
}  // namespace quorlen::testing
