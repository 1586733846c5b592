// The composition against what the build and the repository say: every method folder registers
// exactly one method of its name, and every published entry (summary, annotations, schema) equals
// its golden file, so a schema never changes by accident. QUORLEN_UPDATE_GOLDEN=1 rewrites the
// golden files from the code, for a change that is meant.
#include "methods/composition.hpp"
#include "base/json.hpp"
#include "core/config.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

std::unique_ptr<MethodRegistry> composed(const TempDir& dir) {
    const Config config = load_config(EnvMap{{"QUORLEN_MCP_DEFAULT_PROJECT_PATH", (dir / "projects").string()},
                                             {"QUORLEN_MCP_SKILLS_PATH", (dir / "skills").string()},
                                             {"QUORLEN_MCP_FILE_STORE", (dir / "store").string()}});
    return create_registry(config, {nullptr, nullptr, agent_restart_adapter()});
}

TEST(Composition, EveryMethodFolderRegistersItsMethod) {
    TempDir dir;
    auto registered = composed(dir)->names();
    auto folders = split(QUORLEN_METHOD_FOLDERS);
    std::sort(registered.begin(), registered.end());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(registered, folders);
}

TEST(Composition, PublishedEntriesMatchTheirGoldenFiles) {
    TempDir dir;
    const auto registry = composed(dir);
    const bool update = std::getenv("QUORLEN_UPDATE_GOLDEN") != nullptr;
    const fs::path golden = source_dir() / "tests" / "golden";
    for (const std::string& name : registry->names()) {
        SCOPED_TRACE(name);
        const bj::value entry = registry->list_methods("golden", name, true).at("methods").at(0);
        const fs::path file = golden / (name + ".json");
        if (update) {
            fs::create_directories(golden);
            std::ofstream(file, std::ios::binary) << json::pretty(entry) << "\n";
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << "no golden file " << file << " (QUORLEN_UPDATE_GOLDEN=1 writes it)";
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(json::pretty(entry), json::pretty(json::parse(text.str())))
            << "the published entry of " << name << " changed; if that is meant, rerun with QUORLEN_UPDATE_GOLDEN=1";
    }
}

}  // namespace
}  // namespace quorlen::testing
