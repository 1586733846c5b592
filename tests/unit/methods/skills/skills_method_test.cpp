#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/registry.hpp"
#include "methods/skills/skills.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorlen::testing {
namespace {
namespace bj = boost::json;

TEST(SkillsMethod, ReturnsTheCatalogAsPrettyTextOnly) {
    TempDir dir;
    std::filesystem::create_directories(dir / "one");
    write_file(dir / "one" / "SKILL.md", "---\nname: \u00e9t\u00e9\n---\nSummer.\n");
    auto catalog = std::make_shared<SkillCatalog>(dir.path());
    MethodRegistry registry;
    methods::skills::register_method(registry, catalog);

    const Result result = run([&] { return registry.invoke("stdio", "skills", bj::object{}); });
    EXPECT_EQ(result.size(), 1u);  // no structuredContent, no isError
    const auto& block = result.at("content").as_array().at(0).as_object();
    EXPECT_EQ(block.at("type").as_string(), "text");
    EXPECT_EQ(block.at("text").as_string(), json::pretty(catalog->discover()));
    EXPECT_NE(std::string(block.at("text").as_string()).find("\"name\": \"\u00e9t\u00e9\""), std::string::npos);
}

TEST(SkillsMethod, TakesNoArgumentsAndIsReadOnly) {
    MethodRegistry registry;
    methods::skills::register_method(registry, std::make_shared<SkillCatalog>("/nonexistent-skills-root"));
    try {
        run([&] { return registry.invoke("stdio", "skills", bj::object{{"root", "/"}}); });
        ADD_FAILURE() << "argument accepted";
    } catch (const MethodError& e) {
        EXPECT_EQ(e.code(), "INVALID_COMMAND");
        EXPECT_EQ(std::string(e.what()).rfind("Invalid command for skills. ", 0), 0u) << e.what();
    }
    const auto listed = registry.list_methods("stdio", std::string("skills"));
    const auto& entry = listed.at("methods").as_array().at(0).as_object();
    EXPECT_EQ(entry.at("summary").as_string(),
              "Returns metadata for locally installed agent skills from configured skill roots. This method is "
              "read-only: it returns skill name, description, SKILL.md path and root metadata, and does not read "
              "SKILL.md contents, execute skill instructions or commands, modify files, control the desktop, "
              "access remote systems, or access the public internet. Input: no parameters. Side effects: none. "
              "Safe to retry.");
    EXPECT_EQ(
        json::plain(entry.at("annotations")),
        "{\"readOnlyHint\": true, \"destructiveHint\": false, \"idempotentHint\": true, \"openWorldHint\": false}");
    EXPECT_TRUE(entry.at("inputSchema").at("properties").as_object().empty());
}

}  // namespace
}  // namespace quorlen::testing
