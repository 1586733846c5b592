#include "installed/state_dir.hpp"
#include "installed/bundle.hpp"
#include "installed/failures.hpp"

#include "app_support.hpp"
#include "core/config.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <random>

namespace quorlen::installed {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(DefaultStateDir, FollowsThePlatformRow) {
    struct Case {
        std::string platform;
        std::map<std::string, std::string> env;
        std::string expected;  // or the failure
    };
    const std::vector<Case> cases = {
        {"linux", {}, "/home/u1/.local/state/quorlen-agent"},
        {"linux", {{"XDG_STATE_HOME", "/var/xdg"}}, "/var/xdg/quorlen-agent"},
        {"linux", {{"XDG_STATE_HOME", "relative/xdg"}}, "InvalidValue: XDG_STATE_HOME must be absolute"},
        {"linux", {{"XDG_STATE_HOME", ""}}, "InvalidValue: XDG_STATE_HOME must be absolute"},
        {"darwin", {{"XDG_STATE_HOME", "x"}}, "/home/u1/Library/Application Support/QuorlenAgent/state"},
        {"win32", {}, "/home/u1/AppData/Local/QuorlenAgent/state"},
        {"win32", {{"LOCALAPPDATA", "C:/Users/u1/AppData/Local"}}, "C:/Users/u1/AppData/Local/QuorlenAgent/state"},
        {"sunos", {}, "InvalidValue: Unsupported installation platform"},
    };
    for (const auto& c : cases) {
        std::string got;
        const std::string failure =
            failure_of([&] { got = default_state_dir(c.platform, env_of(c.env), "/home/u1").generic_string(); });
        EXPECT_EQ(failure == "succeeded" ? got : failure, c.expected) << c.platform;
    }
}

// What the environment-file reader, and the configuration built on it, read back.
void expect_round_trip(const fs::path& folder) {
    const StatePaths paths = state_paths(folder);
    TempDir dir;
    testing::write_file(dir / "agent.env", env_file_text(paths));
    const EnvMap read = read_env_file(dir / "agent.env");
    ASSERT_EQ(read.size(), 3u) << folder;
    EXPECT_EQ(read.at("QUORLEN_MCP_DEFAULT_PROJECT_PATH"), paths.workspace.string());
    EXPECT_EQ(read.at("QUORLEN_MCP_SKILLS_PATH"), paths.skills.string());
    EXPECT_EQ(read.at("QUORLEN_MCP_FILE_STORE"), paths.file_store.string());
}

TEST(AgentEnv, LinesAreQuotedAsTheReaderExpects) {
    const StatePaths paths = state_paths("/home/q'x/.local/state/quorlen-agent");
    EXPECT_EQ(env_file_text(paths),
              "QUORLEN_MCP_DEFAULT_PROJECT_PATH='/home/q\\'x/.local/state/quorlen-agent/workspace'\n"
              "QUORLEN_MCP_SKILLS_PATH='/home/q\\'x/.local/state/quorlen-agent/skills'\n"
              "QUORLEN_MCP_FILE_STORE='/home/q\\'x/.local/state/quorlen-agent/file-delivery'\n");
}

TEST(AgentEnv, EveryPathReadsBackUnchanged) {
    for (const char* folder : {"/plain/state", "/with space/state", "/q'uote/st\"ate", "/back\\slash\\\\/x\\",
                               "/trailing\\'", "/hash #not-a-comment", "/dollar $HOME ${X}", "/équipe/状态/😀",
                               "/line\nbreak", "/tab\there", "/equals=sign", "/'", "/\\"}) {
        expect_round_trip(folder);
    }
}

TEST(AgentEnv, GeneratedPathsReadBackUnchanged) {
    std::mt19937 random(20260415);
    const std::string alphabet = "ab Z09'\"\\ $#=\t\n\r-_.~`!é状😀";
    std::uniform_int_distribution<std::size_t> length(1, 24);
    for (int round = 0; round < 500; ++round) {
        std::string name = "/";
        const std::size_t n = length(random);
        for (std::size_t i = 0; i < n; ++i) {
            // Whole characters of the alphabet, multi-byte ones included.
            std::size_t at = std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random);
            while (at > 0 && (static_cast<unsigned char>(alphabet[at]) & 0xC0) == 0x80) --at;
            std::size_t end = at + 1;
            while (end < alphabet.size() && (static_cast<unsigned char>(alphabet[end]) & 0xC0) == 0x80) ++end;
            name += alphabet.substr(at, end - at);
        }
        expect_round_trip(name);
    }
}

TEST(PrepareState, CreatesProtectedFoldersAndTheFirstAgentEnv) {
    TempDir dir;
    const fs::path state = dir / "nested" / "st'ate é";
    const StatePaths p = prepare_state(state.string());
    EXPECT_EQ(p.state, state);
    EXPECT_EQ(p.identity, state / "identity.json");
    EXPECT_EQ(mode_of(state), 0700u);
    for (const char* sub : {"workspace", "skills", "file-delivery"}) EXPECT_EQ(mode_of(state / sub), 0700u) << sub;
    EXPECT_EQ(mode_of(p.env_file), 0600u);
    const Config config = load_config(EnvMap{}, p.env_file);
    EXPECT_EQ(config.default_project_path, p.workspace);
    EXPECT_EQ(config.skills_path, p.skills);
    EXPECT_EQ(config.file_store_path, p.file_store);
}

TEST(PrepareState, NeverRewritesAgentEnvAndTightensTheFolderAgain) {
    TempDir dir;
    const fs::path state = dir / "state";
    prepare_state(state.string());
    const std::string edited = "QUORLEN_MCP_SKILLS_PATH='/mine'\n# my own note\n";
    testing::write_file(state / "agent.env", edited);
    ::chmod(state.c_str(), 0755);
    fs::remove(state / "skills");
    prepare_state(state.string());
    EXPECT_EQ(testing::read_file(state / "agent.env"), edited);
    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(mode_of(state / "skills"), 0700u);
}

TEST(PrepareState, ResolvesALinkedStateDirectoryOnce) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const StatePaths p = prepare_state((dir / "link" / "state").string());
    EXPECT_EQ(p.state, dir / "real" / "state");
    EXPECT_NE(testing::read_file(p.env_file).find((dir / "real" / "state" / "workspace").string()), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(PrepareState, AFileInTheWayFailsAndStaysAsItWas) {
    TempDir dir;
    testing::write_file(dir / "state", "mine");
    EXPECT_THROW(prepare_state((dir / "state").string()), OsError);
    EXPECT_EQ(testing::read_file(dir / "state"), "mine");
}

TEST(DefaultGateway, InstallerDefaultsOrTheBuiltInOrigin) {
    struct Case {
        std::optional<std::string> file;  // installer_defaults.json, when present
        std::string expected;
    };
    const std::string rule =
        "InvalidValue: Gateway must be an HTTPS origin without credentials, path, query or fragment";
    const std::vector<Case> cases = {
        {std::nullopt, kBuiltInGateway},
        {R"({"gateway": "https://fleet.example.org/"})", "https://fleet.example.org"},
        {"\xEF\xBB\xBF{\"gateway\": \"https://bom.example\"}", "https://bom.example"},
        {R"({"gateway": "http://fleet.example.org"})", rule},
        {R"({"gateway": "https://user:pw@fleet.example.org"})", rule},
        {R"({"gateway": 7})", rule},
        {R"({"other": "https://fleet.example.org"})", "MissingMember: Installer defaults have no gateway"},
        {R"(["https://fleet.example.org"])", "MissingMember: Installer defaults have no gateway"},
        {"{\"gateway\": ", "MalformedJson: Installer defaults are not valid JSON"},
    };
    for (const auto& c : cases) {
        TempDir resources;
        if (c.file) {
            fs::create_directories(resources / "agent");
            testing::write_file(resources / "agent" / "installer_defaults.json", *c.file);
        }
        std::string got;
        const std::string failure = failure_of([&] { got = default_gateway(resources.path()); });
        EXPECT_EQ(failure == "succeeded" ? got : failure, c.expected) << c.file.value_or("(none)");
    }
}

TEST(Bundle, OnlyARegularMarkerFileMakesAPackagedFolder) {
    TempDir dir;
    EXPECT_FALSE(is_packaged_folder(dir.path()));
    testing::write_file(dir / "elsewhere", "");
    fs::create_symlink(dir / "elsewhere", dir / kBundleMarker);
    EXPECT_FALSE(is_packaged_folder(dir.path()));
    fs::remove(dir / kBundleMarker);
    testing::write_file(dir / kBundleMarker, "");
    EXPECT_TRUE(is_packaged_folder(dir.path()));
}

}  // namespace
}  // namespace quorlen::installed
