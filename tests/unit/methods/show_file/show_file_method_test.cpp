#include "support.hpp"
#include "support/test_support.hpp"

#include "core/registry.hpp"
#include "methods/show_file/show_file.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;

TEST(ShowFileMethod, RegistersWithItsContract) {
    TempDir dir;
    MethodRegistry registry;
    methods::show_file::register_method(registry, std::make_shared<FileDelivery>(delivery_config(dir / "store")));
    auto listed = registry.list_methods("stdio", std::string("show_file"));
    const auto& entry = listed.at("methods").as_array()[0].as_object();
    EXPECT_EQ(str(entry.at("summary")), methods::show_file::kDescription);
    EXPECT_EQ(
        entry.at("annotations"),
        (bj::object{
            {"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", false}, {"openWorldHint", false}}));
    const auto& schema = entry.at("inputSchema").as_object();
    EXPECT_EQ(schema.at("required"), (bj::array{"path"}));
    EXPECT_EQ(schema.at("properties").at("inline").at("default"), true);
    EXPECT_EQ(schema.at("additionalProperties"), false);
}

TEST(ShowFileMethod, RunsTheDeliveryOffTheLoop) {
    TempDir dir;
    write_file(dir / "a.png", "png-bytes");
    MethodRegistry registry;
    methods::show_file::register_method(registry, std::make_shared<FileDelivery>(delivery_config(dir / "store")));
    bj::value command = bj::object{{"path", (dir / "a.png").string()}};
    Result r = run([&]() -> boost::asio::awaitable<Result> {
        co_return co_await registry.invoke(std::string("stdio"), std::string("show_file"), command);
    });
    EXPECT_EQ(r.at("content").as_array()[0].at("type"), "image");

    std::vector<bj::value> bads{bj::value(bj::object{{"path", ""}}),
                                bj::value(bj::object{{"path", "x"}, {"inline", 1}}),
                                bj::value(bj::object{{"path", "x"}, {"extra", true}}), bj::value(bj::object{})};
    for (const auto& bad : bads) {
        try {
            run([&]() -> boost::asio::awaitable<Result> {
                co_return co_await registry.invoke(std::string("stdio"), std::string("show_file"), bad);
            });
            ADD_FAILURE() << bj::serialize(bad);
        } catch (const MethodError& e) {
            EXPECT_EQ(e.code(), "INVALID_COMMAND");
            EXPECT_TRUE(std::string(e.what()).starts_with("Invalid command for show_file. ")) << e.what();
        }
    }
}

}  // namespace
}  // namespace quorlen::testing
