// The setup dialogue through a real pseudo-terminal: the hidden token prompt, the answers, end of
// input, the pause; and the packaged autostart it offers, against a stand-in systemctl.
#include "harness.hpp"
#include "live_gateway.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdlib>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

const std::string kApiToken = "acct-API-token-0123456789abcdef";
const std::string kQuestion = "Enable automatic startup for this user and start now? [Y/n] ";

TEST(Setup, EnrollsWithAHiddenTokenAndHonoursTheAnswer) {
    AppHarness h;
    LiveGateway gateway(h);
    const PtyOutcome first =
        h.run_in_terminal({"setup", "--gateway", gateway.origin() + "/", "--name", "desk-1"},
                          {{"Fleet API Token (hidden input): ", kApiToken + "\n"}, {kQuestion, "n\n"}});
    EXPECT_EQ(first.code, 0) << first.screen;
    EXPECT_TRUE(first.script_completed) << first.screen;
    EXPECT_EQ(first.screen.find(kApiToken), std::string::npos) << "the token was echoed";
    EXPECT_EQ(first.screen.find(kDeviceToken), std::string::npos);
    for (const std::string& line : std::vector<std::string>{
             "Quorlen Agent 0.5.3", "This Agent allows your authenticated clients to use this computer and its files.",
             "Create an API Token with enroll permission in your account dashboard.",
             "Gateway: " + gateway.origin() + "/tokens",
             "Only the device credential is saved. The account Token is not saved.", "Device identity ready: machine-7",
             "Autostart not enabled. Run this executable with: run --state-dir \"" + h.default_state().string() + "\"",
             "Configuration and identity are retained separately at: " + h.default_state().string()}) {
        EXPECT_NE(first.screen.find(line), std::string::npos) << line << "\n---\n" << first.screen;
    }
    const std::string identity = read_file(h.default_state() / "identity.json");
    EXPECT_EQ(identity.find(kApiToken), std::string::npos);
    bool sent = false;
    for (const auto& e : gateway.exchanges())
        sent = sent || (e.target == "/enroll/token" && e.body.find("desk-1") != std::string::npos);
    EXPECT_TRUE(sent);

    // Again with the same gateway: no token; " YES " is yes, which a development build refuses.
    const PtyOutcome again = h.run_in_terminal({"setup", "--gateway", gateway.origin()}, {{kQuestion, " YES \n"}});
    EXPECT_EQ(again.code, 2);
    EXPECT_EQ(again.screen.find("Fleet API Token"), std::string::npos);
    EXPECT_NE(again.screen.find("Agent operation failed (OperationError). Existing identity was not deleted.\r\n"
                                "Use the exported executable to configure packaged autostart"),
              std::string::npos)
        << again.screen;

    // End of input at the question: its own kind, first line only; the identity stays.
    const PtyOutcome ended = h.run_in_terminal({"setup", "--gateway", gateway.origin()}, {{kQuestion, "\x04"}});
    EXPECT_EQ(ended.code, 2);
    EXPECT_NE(ended.screen.find("Agent operation failed (EndOfInput). Existing identity was not deleted.\r\n"),
              std::string::npos)
        << ended.screen;
    EXPECT_EQ(ended.screen.find("No answer"), std::string::npos);
    EXPECT_EQ(read_file(h.default_state() / "identity.json"), identity);
}

TEST(Setup, AnIdentityOfAnotherGatewayIsNeverReplaced) {
    AppHarness h;
    LiveGateway gateway(h);
    AppHarness::write_identity(h.default_state(), "https://other.example");
    const std::string before = read_file(h.default_state() / "identity.json");
    const Outcome o = h.run({"setup", "--gateway", gateway.origin()});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.out.find("Agent operation failed (InvalidValue). Existing identity was not deleted.\n"
                         "Existing identity belongs to a different Gateway; it was not replaced\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(read_file(h.default_state() / "identity.json"), before);
    EXPECT_TRUE(gateway.exchanges().empty());
}

TEST(Setup, WithoutATerminalTheTokenIsNotRead) {
    AppHarness h;
    LiveGateway gateway(h);
    const Outcome o = h.run({"setup", "--gateway", gateway.origin()}, kApiToken + "\n");
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.out.find("Agent operation failed (NoTerminal)."), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists(h.default_state() / "identity.json"));
    EXPECT_TRUE(gateway.exchanges().empty());
}

TEST(Setup, PauseWaitsForEnterAtATerminalAndKeepsTheExitCode) {
    AppHarness h;
    AppHarness::write_identity(h.default_state(), "https://other.example");
    const PtyOutcome o =
        h.run_in_terminal({"setup", "--gateway", "https://gw.example", "--pause"}, {{"Press Enter to close. ", "\n"}});
    EXPECT_TRUE(o.script_completed) << o.screen;
    EXPECT_EQ(o.code, 2);
}

TEST(Setup, PackagedAutostartThroughTheUserManager) {
    AppHarness h;
    LiveGateway gateway(h);
    AppHarness::write_identity(h.default_state(), gateway.origin());
    const fs::path exe = h.packaged();
    const PtyOutcome o = h.run_in_terminal({"setup", "--gateway", gateway.origin()}, {{kQuestion, "\n"}}, exe);
    EXPECT_EQ(o.code, 0) << o.screen;
    const std::string id =
        boost::json::parse(read_file(h.default_state() / "autostart.json")).at("service_id").as_string().c_str();
    const std::string unit = id + ".service";
    EXPECT_NE(o.screen.find("{\"service_id\": \"" + id +
                            "\", \"configured\": true, \"action\": \"start\", \"online_verified\": false}"),
              std::string::npos)
        << o.screen;
    EXPECT_NE(o.screen.find("Background start requested. Confirm the device is online in the dashboard."),
              std::string::npos);
    EXPECT_NE(
        o.screen.find("Startup without an interactive login requires an administrator-approved lingering policy."),
        std::string::npos);
    EXPECT_EQ(h.systemctl_calls(), (std::vector<std::string>{"--user show-environment", "--user daemon-reload",
                                                             "--user enable " + unit, "--user show-environment",
                                                             "--user start " + unit, "--user is-active " + unit}));
    const fs::path unit_file = h.config_home() / "systemd" / "user" / unit;
    const std::string text = read_file(unit_file);
    EXPECT_NE(text.find("ExecStart=\"" + exe.string() + "\" run --state-dir \"" + h.default_state().string() + "\"\n"),
              std::string::npos)
        << text;
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed: the unit text was not verified by systemd";
    }
    const std::string command = "systemd-analyze verify --man=no '" + unit_file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << report;
    EXPECT_EQ(report, "");  // unknown keys are only warned about
}

TEST(Autostart, EnableStatusDisableAndTheRefusals) {
    AppHarness h;
    const fs::path exe = h.packaged(R"({"gateway": "https://127.0.0.1:9"})");
    ASSERT_EQ(h.run({"setup", "--prepare-only"}, "", std::chrono::seconds(30), exe).code, 0);
    const std::string dev_enable = h.run({"autostart", "enable"}).out;
    EXPECT_EQ(dev_enable,
              "Agent operation failed (OperationError). Existing identity was not deleted.\n"
              "Autostart can only be configured by the installed packaged Agent\n");
    const Outcome enabled = h.run({"autostart", "enable"}, "", std::chrono::seconds(30), exe);
    ASSERT_EQ(enabled.code, 0) << enabled.out;
    const auto result = boost::json::parse(enabled.out).as_object();
    const std::string id(result.at("service_id").as_string());
    EXPECT_EQ(h.run({"autostart", "status"}, "", std::chrono::seconds(30), exe).out,
              "{\"configured\": true, \"service_id\": \"" + id + "\"}\n");
    h.fail_systemctl("is-enabled");
    EXPECT_EQ(h.run({"autostart", "status"}, "", std::chrono::seconds(30), exe).out,
              "{\"configured\": false, \"service_id\": \"" + id + "\"}\n");
    h.fail_systemctl("show-environment");
    EXPECT_EQ(h.run({"autostart", "disable"}, "", std::chrono::seconds(30), exe).out,
              "Agent operation failed (OperationError). Existing identity was not deleted.\n"
              "No running systemd user manager; use the foreground run command instead\n");
    h.fail_systemctl("");
    EXPECT_EQ(h.run({"prepare-uninstall"}, "", std::chrono::seconds(30), exe).out,
              "{\"service_id\": \"" + id +
                  "\", \"configured\": false, \"action\": \"remove\", \"online_verified\": false}\n");
    EXPECT_FALSE(fs::exists(h.default_state() / "autostart.json"));
    EXPECT_TRUE(fs::exists(h.default_state() / "agent.env"));

    // A unit of that name that is not ours stays as it is.
    const fs::path unit_file = h.config_home() / "systemd" / "user" / (id + ".service");
    write_file(unit_file, "[Service]\nExecStart=/usr/bin/true\n");
    const Outcome refused = h.run({"autostart", "enable"}, "", std::chrono::seconds(30), exe);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.out,
              "Agent operation failed (AlreadyExists). Existing identity was not deleted.\n"
              "A different service definition exists; review it before replacement\n");
    EXPECT_EQ(read_file(unit_file), "[Service]\nExecStart=/usr/bin/true\n");
    EXPECT_FALSE(fs::exists(h.default_state() / "autostart.json"));

    // A marker of another directory or platform: refused, and left in place.
    const std::string foreign = R"({"service_id": ")" + id + R"(", "platform": "darwin", "executable": "/x"})";
    write_file(h.default_state() / "autostart.json", foreign);
    EXPECT_EQ(h.run({"autostart", "status"}, "", std::chrono::seconds(30), exe).out,
              "{\"configured\": false, \"service_id\": \"" + id + "\"}\n");
    EXPECT_EQ(h.run({"autostart", "disable"}, "", std::chrono::seconds(30), exe).out,
              "Agent operation failed (InvalidValue). Existing identity was not deleted.\n"
              "Autostart ownership metadata does not match this installation\n");
    EXPECT_EQ(read_file(h.default_state() / "autostart.json"), foreign);
}

}  // namespace
}  // namespace quorlen::testing
