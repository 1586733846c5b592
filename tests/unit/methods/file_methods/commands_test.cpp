#include "file_methods_fixture.hpp"

#include "platform/paths.hpp"

#include <cerrno>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

class CommandsTest : public FileMethodsTest {};

TEST_F(CommandsTest, InvalidCommandsAreRefusedBeforeTheAdapterRuns) {
    testing::write_file(dir / "f.txt", "a");
    const std::string f = at("f.txt");
    const std::pair<std::string, boost::json::value> cases[] = {
        {"read_file", boost::json::object{}},
        {"read_file", {{"path", ""}}},
        {"read_file", {{"path", 1}}},
        {"read_file", {{"path", f}, {"encoding", nullptr}}},
        {"read_file", {{"path", f}, {"extra", 1}}},
        {"write_file", {{"path", f}}},
        {"write_file", {{"path", f}, {"content", "x"}, {"createParents", "yes"}}},
        {"write_file", {{"path", f}, {"content", "x"}, {"create_parents", false}}},
        {"edit_file", {{"path", f}, {"oldText", "a"}, {"newText", "b"}, {"replace_all", true}}},
        {"edit_file", {{"path", f}, {"old_text", "a"}, {"newText", "b"}}},
        {"edit_file", {{"path", f}, {"oldText", ""}, {"newText", "b"}}},
        {"edit_file", {{"path", f}, {"oldText", "a"}, {"newText", "b"}, {"replaceAll", 1}}},
        {"delete_file", {{"path", nullptr}}},
        {"delete_file", {{"path", f}, {"force", true}}},
        {"list_directory", {{"path", boost::json::array{"a"}}}},
        {"list_directory", boost::json::array{}},
    };
    for (const auto& [method, command] : cases) {
        const Outcome out = call(method, command);
        EXPECT_EQ(out.failure.rfind("MethodError INVALID_COMMAND: Invalid command for " + method + ". ", 0), 0u)
            << method << " " << json::plain(command) << " -> " << out.failure;
    }
    EXPECT_EQ(testing::read_file(dir / "f.txt"), "a");  // nothing ran
    EXPECT_EQ(call("edit_file", {{"path", f}, {"oldText", "a"}})
                  .failure.rfind("MethodError INVALID_COMMAND: Invalid command for edit_file. newText: ", 0),
              0u);
}

TEST(FileMethodsRegistration, SummariesHintsAndSchemasAsPublished) {
    const auto registry = file_methods_registry();
    const auto listed = registry->list_methods("stdio", std::nullopt, true);
    struct Expected {
        const char* name;
        const char* summary;
        bool read_only, destructive, idempotent, open_world;
        std::vector<std::string> fields;
    };
    const Expected expected[] = {
        {"read_file",
         "Read a local file as text or an explicitly selected encoding.",
         true,
         false,
         true,
         false,
         {"path", "encoding"}},
        {"write_file",
         "Write UTF-8 text, replacing a file and optionally creating parent directories.",
         false,
         true,
         true,
         false,
         {"path", "content", "createParents"}},
        {"edit_file",
         "Replace exact text in a UTF-8 file; refuses ambiguous matches unless replaceAll is true.",
         false,
         true,
         false,
         false,
         {"path", "oldText", "newText", "replaceAll"}},
        {"delete_file",
         "Delete one file or symbolic link. Directories are not removed.",
         false,
         true,
         false,
         false,
         {"path"}},
        {"list_directory",
         "List one directory level with entry names, paths and kinds.",
         true,
         false,
         true,
         false,
         {"path"}},
    };
    const auto& methods = listed.at("methods").as_array();
    ASSERT_EQ(methods.size(), std::size(expected));
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const auto& m = methods[i].as_object();
        const auto& e = expected[i];
        EXPECT_EQ(m.at("name").as_string(), e.name);
        EXPECT_EQ(m.at("summary").as_string(), e.summary);
        const auto& hints = m.at("annotations").as_object();
        EXPECT_EQ(hints.at("readOnlyHint").as_bool(), e.read_only) << e.name;
        EXPECT_EQ(hints.at("destructiveHint").as_bool(), e.destructive) << e.name;
        EXPECT_EQ(hints.at("idempotentHint").as_bool(), e.idempotent) << e.name;
        EXPECT_EQ(hints.at("openWorldHint").as_bool(), e.open_world) << e.name;
        const auto& schema = m.at("inputSchema").as_object();
        std::vector<std::string> fields;
        for (const auto& p : schema.at("properties").as_object()) fields.emplace_back(p.key());
        EXPECT_EQ(fields, e.fields) << e.name;
    }
}

TEST(Paths, ResolveFollowsLinksAsFarAsThePathExists) {
    TempDir dir;
    const fs::path d = dir.path();
    fs::create_directory(d / "real");
    fs::create_directory_symlink(d / "real", d / "link");
    fs::create_symlink("real", d / "relative_link");
    fs::create_symlink(d / "loop_b", d / "loop_a");
    fs::create_symlink(d / "loop_a", d / "loop_b");
    fs::create_symlink(d / "gone" / "deeper", d / "dangling");
    const std::pair<std::string, fs::path> cases[] = {
        {(d / "link" / "missing" / "x.txt").string(), d / "real" / "missing" / "x.txt"},
        {(d / "relative_link").string() + "/", d / "real"},
        {(d / "link" / ".." / "real" / "." / "a").string(), d / "real" / "a"},
        {(d / "missing" / ".." / "b").string(), d / "b"},
        {(d / "dangling" / "x").string(), d / "gone" / "deeper" / "x"},
        {"/", "/"},
        // Paths that exist whole.
        {(d / "link").string(), d / "real"},
        {(d / "relative_link" / ".." / "link" / ".").string(), d / "real"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(paths::resolve(given), expected) << given;
    // A loop ends with the system's own error instead of a guess.
    try {
        paths::resolve((d / "loop_a" / "x").string());
        ADD_FAILURE() << "a link loop resolved";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code().value(), ELOOP);
    }

    ScopedCurrentPath cwd(d / "real");
    EXPECT_EQ(paths::resolve("x/y"), d / "real" / "x" / "y");
    EXPECT_EQ(paths::resolve("."), d / "real");
}

TEST(Paths, ExpandUserTakesTheHomeFolder) {
    ScopedHome home("/home/someone/");
    EXPECT_EQ(paths::expand_user("~"), "/home/someone");
    EXPECT_EQ(paths::expand_user("~/a/b"), "/home/someone/a/b");
    EXPECT_EQ(paths::expand_user("a/~"), "a/~");
    EXPECT_EQ(paths::expand_user("~root/x"), "/root/x");
    EXPECT_EQ(paths::expand_user("~no-such-user-here/x"), "~no-such-user-here/x");
    EXPECT_THROW(paths::expand_user(std::string("/tmp/a\0b", 8)), std::invalid_argument);
}

}  // namespace
}  // namespace quorlen::testing
