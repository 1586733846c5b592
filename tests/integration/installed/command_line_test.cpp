// The command line of the built program: help, usage errors, the state directory and agent.env it
// prepares, the printed JSON, the failure lines, and the actions that run outside the handler.
#include "harness.hpp"

#include "core/config.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <sys/stat.h>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

const std::string kFailed = "Agent operation failed (";
const std::string kNotDeleted = "). Existing identity was not deleted.\n";

TEST(CommandLine, HelpListsTheActionsInOrder) {
    AppHarness h;
    const Outcome help = h.run({"--help"});
    EXPECT_EQ(help.code, 0);
    std::size_t at = 0;
    for (const char* action : {"self-test", "setup", "run", "start", "stop", "restart", "prepare-uninstall", "status",
                               "ui", "login", "logout", "autostart", "doctor", "install", "update", "mcp"}) {
        const auto found = help.out.find(std::string("\n  ") + action + " ", at);
        ASSERT_NE(found, std::string::npos) << action << " missing or out of order in\n" << help.out;
        at = found + 1;
    }
    EXPECT_NE(help.out.find("Serve the method core to one local MCP client over standard input and output"),
              std::string::npos);
    const Outcome setup = h.run({"setup", "--help"});
    EXPECT_NE(setup.out.find("Usage: quorlen-agent setup [OPTIONS]\n"), std::string::npos) << setup.out;
    EXPECT_NE(setup.out.find("Create defaults only; no credentials or service"), std::string::npos);
    EXPECT_NE(setup.out.find("Keep the setup terminal open until acknowledged"), std::string::npos);
    const Outcome version = h.run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "0.5.3\n");
}

TEST(CommandLine, UsageErrorsExitWithTwoOnStandardError) {
    AppHarness h;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"bogus"},
                                               {"status", "--bogus"},
                                               {"autostart"},
                                               {"autostart", "later"},
                                               {"update", "now"},
                                               {"login", "--token", "--browser"},
                                               {"login", "--token", "--token-stdin"},
                                               {"status", "--state-dir"}}) {
        const Outcome o = h.run(args);
        EXPECT_EQ(o.code, 2) << args.front();
        EXPECT_EQ(o.out, "") << args.front();
        EXPECT_NE(o.err.find("quorlen-agent: error: "), std::string::npos) << args.front();
        EXPECT_NE(o.err.find("Usage: quorlen-agent"), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(h.default_state()));
}

TEST(CommandLine, WithoutAnActionItIsUi) {
    AppHarness h;
    // No display for a window, and a system browser that cannot be opened.
    write_file(h.dir() / "bin" / "xdg-open", "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(h.dir() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    const Outcome none = h.run({});
    const Outcome ui = h.run({"ui"});
    const Outcome browser = h.run({"ui", "--browser"});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.out, ui.out);
    EXPECT_EQ(none.out, kFailed + "OperationError" + kNotDeleted +
                            "The native window toolkit is unavailable and the system browser could not be opened\n");
    EXPECT_EQ(browser.code, 2);
    EXPECT_EQ(browser.out, kFailed + "OperationError" + kNotDeleted + "Unable to open the system browser\n");
}

TEST(CommandLine, ARelativeOrEmptyStateHomeFailsEveryActionButSelfTestAndInstall) {
    AppHarness h;
    for (const std::string value : {"", "relative/state"}) {
        h.set_env("XDG_STATE_HOME", value);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"setup"},
                                                                                          {"run"},
                                                                                          {"start"},
                                                                                          {"stop"},
                                                                                          {"restart"},
                                                                                          {"prepare-uninstall"},
                                                                                          {"status"},
                                                                                          {"ui"},
                                                                                          {"login"},
                                                                                          {"logout"},
                                                                                          {"autostart", "status"},
                                                                                          {"doctor"},
                                                                                          {"update"}}) {
            const Outcome o = h.run(args);
            EXPECT_EQ(o.code, 2) << args.front();
            EXPECT_EQ(o.out, kFailed + "InvalidValue" + kNotDeleted + "XDG_STATE_HOME must be absolute\n")
                << args.front();
        }
        const Outcome install = h.run({"install"});
        EXPECT_EQ(install.out.find("XDG_STATE_HOME"), std::string::npos);
        // The self-test reads no state directory: whatever it finds, it is not this.
        const Outcome self_test = h.run({"self-test"});
        EXPECT_NE(self_test.code, 2);
        EXPECT_EQ((self_test.out + self_test.err).find("XDG_STATE_HOME"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(h.dir() / "relative"));
}

TEST(CommandLine, PrepareOnlyCreatesTheStateDirectoryAndPrintsOneAsciiLine) {
    AppHarness h;
    const fs::path state = h.dir() / "it's a \"state\" été";
    const Outcome o = h.run({"setup", "--prepare-only", "--state-dir", state.string()});
    EXPECT_EQ(o.code, 0) << o.out;
    const std::string escaped = (h.dir() / "it's a \\\"state\\\" \\u00e9t\\u00e9").string();
    EXPECT_EQ(o.out, "{\"prepared\": true, \"enrolled\": false, \"state_dir\": \"" + escaped + "\"}\n");
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const Config config = load_config(EnvMap{}, state / "agent.env");
    EXPECT_EQ(config.default_project_path, state / "workspace");
    EXPECT_EQ(config.file_store_path, state / "file-delivery");
    // Again, after the user edited agent.env: kept byte for byte.
    write_file(state / "agent.env", "QUORLEN_MCP_SKILLS_PATH=/mine\n");
    EXPECT_EQ(h.run({"setup", "--prepare-only", "--state-dir", state.string()}).code, 0);
    EXPECT_EQ(read_file(state / "agent.env"), "QUORLEN_MCP_SKILLS_PATH=/mine\n");
    // Without --state-dir: the default under XDG_STATE_HOME.
    EXPECT_EQ(h.run({"setup", "--prepare-only"}).code, 0);
    EXPECT_TRUE(fs::is_regular_file(h.default_state() / "agent.env"));
}

TEST(CommandLine, ALinkedStateDirectoryIsResolvedOnceAndUsedEverywhere) {
    AppHarness h;
    fs::create_directories(h.dir() / "real");
    fs::create_directory_symlink(h.dir() / "real", h.dir() / "link");
    const Outcome prepared = h.run({"setup", "--prepare-only", "--state-dir", (h.dir() / "link" / "st").string()});
    EXPECT_NE(prepared.out.find("\"state_dir\": \"" + (h.dir() / "real" / "st").string() + "\""), std::string::npos);
    const Outcome via_link = h.run({"status", "--json", "--state-dir", (h.dir() / "link" / "st").string()});
    const Outcome direct = h.run({"status", "--json", "--state-dir", (h.dir() / "real" / "st").string()});
    const auto a = boost::json::parse(via_link.out).as_object();
    const auto b = boost::json::parse(direct.out).as_object();
    EXPECT_EQ(a.at("state_dir"), boost::json::value((h.dir() / "real" / "st").string()));
    EXPECT_EQ(a.at("autostart"), b.at("autostart"));
    EXPECT_TRUE(fs::is_symlink(h.dir() / "link"));
}

TEST(CommandLine, StatusWithoutIdentityAndDoctor) {
    AppHarness h;
    // Nothing listens on port 9 of the loopback interface: the probe fails at once.
    const fs::path exe = h.packaged(R"({"gateway": "https://127.0.0.1:9"})");
    const Outcome status = h.run({"status"}, "", std::chrono::seconds(30), exe);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.out, "Agent: stopped\nAutostart: disabled\nGateway: offline\nMachine ID: not enrolled\n");
    const Outcome doctor = h.run({"doctor", "--gateway", "https://127.0.0.1:9/"}, "", std::chrono::seconds(30), exe);
    EXPECT_EQ(doctor.code, 0);
    const auto d = boost::json::parse(doctor.out).as_object();
    std::vector<std::string> keys;
    for (const auto& member : d) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "web_ui", "native_window", "platform"}));
    EXPECT_EQ(d.at("platform"), "linux");
    EXPECT_EQ(d.at("web_ui"), false);
    EXPECT_EQ(d.at("status").at("identity").at("gateway"), "https://127.0.0.1:9");
    EXPECT_EQ(h.run({"doctor", "--gateway", "http://plain.example"}).out,
              kFailed + "InvalidValue" + kNotDeleted +
                  "Gateway must be an HTTPS origin without credentials, path, query or fragment\n");
}

TEST(CommandLine, InstallerDefaultsNameTheGatewayOrFailEveryAction) {
    AppHarness h;
    const fs::path exe = h.packaged(R"({"gateway": "https://127.0.0.1:9/"})");
    const Outcome ok = h.run({"status", "--json"}, "", std::chrono::seconds(30), exe);
    EXPECT_EQ(boost::json::parse(ok.out).at("identity").at("gateway"), "https://127.0.0.1:9");
    struct Case {
        std::string file;
        std::string kind;
    };
    for (const auto& c :
         std::vector<Case>{{"{\"gateway\": ", "MalformedJson"}, {"{}", "MissingMember"}, {"[1, 2]", "MissingMember"}}) {
        h.packaged(c.file);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"status"}, {"stop"}, {"setup", "--prepare-only"}}) {
            const Outcome o = h.run(args, "", std::chrono::seconds(30), exe);
            EXPECT_EQ(o.code, 2) << c.file;
            EXPECT_EQ(o.out, kFailed + c.kind + kNotDeleted) << c.file;
        }
        // --gateway does not spare an action the defaults file.
        EXPECT_EQ(h.run({"status", "--gateway", "https://127.0.0.1:9"}, "", std::chrono::seconds(30), exe).code, 2);
    }
}

TEST(CommandLine, PauseDoesNotWaitWithoutATerminal) {
    AppHarness h;
    const Outcome o = h.run({"setup", "--prepare-only", "--pause"}, "", std::chrono::seconds(10));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out.find("Press Enter"), std::string::npos);
}

TEST(Mcp, WithoutAnEnvFileItSharesTheStateDirectory) {
    AppHarness h;
    const std::string init =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
        R"("clientInfo":{"name":"t","version":"1"}}})"
        "\n";
    const Outcome o = h.run({"mcp"}, init);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(fs::is_regular_file(h.default_state() / "agent.env"));
    const auto answer = boost::json::parse(o.out.substr(0, o.out.find('\n')));
    EXPECT_EQ(answer.at("id"), 1);
    EXPECT_NE(o.out.find((h.default_state() / "workspace").string()), std::string::npos) << o.out;

    const fs::path other = h.dir() / "other state";
    EXPECT_EQ(h.run({"mcp", "--state-dir", other.string()}, "").code, 0);
    EXPECT_TRUE(fs::is_regular_file(other / "agent.env"));
    // --env-file keeps to the file it names and prepares nothing.
    const Outcome missing =
        h.run({"mcp", "--env-file", (h.dir() / "absent.env").string(), "--state-dir", (h.dir() / "unused").string()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("quorlen-agent mcp: "), std::string::npos);
    EXPECT_FALSE(fs::exists(h.dir() / "unused"));
    h.set_env("XDG_STATE_HOME", "relative");
    const Outcome bad = h.run({"mcp"}, "");
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "quorlen-agent mcp: XDG_STATE_HOME must be absolute\n");
}

}  // namespace
}  // namespace quorlen::testing
