#include "base/json.hpp"
#include "methods/skills/skill_catalog.hpp"
#include "support/test_support.hpp"

#include <boost/json/array.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;

void make_skill(const fs::path& folder, const std::string& skill_md) {
    fs::create_directories(folder);
    write_file(folder / "SKILL.md", skill_md);
}

std::vector<std::string> names_of(const bj::object& catalog) {
    std::vector<std::string> names;
    for (const auto& s : catalog.at("skills").as_array()) names.emplace_back(s.at("name").as_string());
    return names;
}

TEST(SkillCatalog, RootsAreDeduplicatedByCaseFoldingTheResolvedPath) {
    TempDir dir;
    fs::create_directory(dir / "Skills");
    fs::create_directory_symlink(dir / "Skills", dir / "link");
    const SkillCatalog catalog(dir / "Skills", {dir / "skills", dir / "link", dir / "SKILLS/./", dir / "Stra\u00dfe",
                                                dir / "STRASSE", dir / "other", dir / "\u0394\u03b9\u03ac"});
    const std::vector<fs::path> expected = {dir / "Skills", dir / "Stra\u00dfe", dir / "other",
                                            dir / "\u0394\u03b9\u03ac"};
    EXPECT_EQ(catalog.roots(), expected);

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(SkillCatalog("~/x").roots().front(), fs::path(home) / "x");
}

TEST(SkillCatalog, ReportsRootStatesSkillsInFoldedOrderAndErrorsWithoutStopping) {
    TempDir dir;
    const fs::path root = dir / "root";
    make_skill(root / "beta", "---\nname: Beta skill\ndescription: The second.\n---\nbody\n");
    make_skill(root / "Alpha", "# Alpha\n\nFirst plain paragraph\ncontinued.\n");
    make_skill(root / "gamma", "\xef\xbb\xbf---\nname: ''\n---\nGamma body.\n");  // BOM skipped, empty name
    make_skill(root / "broken", "caf\xe9");                                       // not UTF-8
    fs::create_directories(root / "empty_folder");
    write_file(root / "plain_file.md", "not a skill");
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "real.md", "---\ndescription: linked file\n---\n");
    fs::create_directories(root / "linked_md");
    fs::create_symlink(dir / "elsewhere" / "real.md", root / "linked_md" / "SKILL.md");
    make_skill(dir / "outside" / "far", "Far away.");
    fs::create_directory_symlink(dir / "outside" / "far", root / "delta_link");
    write_file(dir / "a_file", "x");

    const SkillCatalog catalog(root, {dir / "missing", dir / "a_file", root});
    const bj::object found = catalog.discover();

    std::vector<std::string> keys;
    for (const auto& kv : found) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"roots", "skills", "errors"}));

    EXPECT_EQ(json::plain(found.at("roots")),
              json::plain(bj::array{bj::object{{"path", root.string()}, {"status", "ok"}},
                                    bj::object{{"path", (dir / "missing").string()}, {"status", "missing"}},
                                    bj::object{{"path", (dir / "a_file").string()}, {"status", "not_directory"}}}));

    EXPECT_EQ(names_of(found), (std::vector<std::string>{"Alpha", "Beta skill", "delta_link", "gamma", "linked_md"}));
    const auto& skills = found.at("skills").as_array();
    const auto& alpha = skills.at(0).as_object();
    std::vector<std::string> skill_keys;
    for (const auto& kv : alpha) skill_keys.emplace_back(kv.key());
    EXPECT_EQ(skill_keys, (std::vector<std::string>{"name", "description", "path", "root"}));
    EXPECT_EQ(alpha.at("description").as_string(), "First plain paragraph continued.");
    EXPECT_EQ(alpha.at("path").as_string(), (root / "Alpha" / "SKILL.md").string());
    EXPECT_EQ(alpha.at("root").as_string(), root.string());
    EXPECT_EQ(skills.at(1).at("description").as_string(), "The second.");
    // A linked folder and a linked SKILL.md count; the reported path is the resolved file.
    EXPECT_EQ(skills.at(2).at("path").as_string(), (dir / "outside" / "far" / "SKILL.md").string());
    EXPECT_EQ(skills.at(3).at("description").as_string(), "Gamma body.");
    EXPECT_EQ(skills.at(4).at("description").as_string(), "linked file");
    EXPECT_EQ(skills.at(4).at("path").as_string(), (dir / "elsewhere" / "real.md").string());

    const auto& errors = found.at("errors").as_array();
    ASSERT_EQ(errors.size(), 1u) << json::plain(errors);
    EXPECT_EQ(errors.at(0).at("path").as_string(), (root / "broken" / "SKILL.md").string());
    EXPECT_NE(std::string(errors.at(0).at("error").as_string()).find("UTF-8"), std::string::npos);
}

TEST(SkillCatalog, EachDiscoveryReadsTheFileSystemAfresh) {
    TempDir dir;
    const SkillCatalog catalog(dir.path());
    EXPECT_TRUE(catalog.discover().at("skills").as_array().empty());
    make_skill(dir / "new", "New skill.");
    EXPECT_EQ(names_of(catalog.discover()), std::vector<std::string>{"new"});
    fs::remove_all(dir / "new");
    EXPECT_TRUE(catalog.discover().at("skills").as_array().empty());
}

TEST(SkillCatalog, ASkillFileThatIsNotARegularFileIsSkipped) {
    TempDir dir;
    make_skill(dir / "fine", "Fine.");
    fs::create_directories(dir / "folder_md" / "SKILL.md");  // a folder named SKILL.md
    fs::create_directories(dir / "dangling_md");
    fs::create_symlink(dir / "nowhere", dir / "dangling_md" / "SKILL.md");
    make_skill(dir / "zeta", "Zeta.");
    const bj::object found = SkillCatalog(dir.path()).discover();
    EXPECT_EQ(names_of(found), (std::vector<std::string>{"fine", "zeta"}));
    EXPECT_TRUE(found.at("errors").as_array().empty());
}

}  // namespace
}  // namespace quorlen::testing
