#include "installed/service_definitions.hpp"

#include "base/errors.hpp"

#include <gtest/gtest.h>

namespace quorlen::installed {
namespace {

std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const InvalidValue& e) {
        return e.what();
    }
    return "accepted";
}

TEST(ServiceId, MatchesTheKnownExamples) {
    EXPECT_EQ(service_id("/home/u1/.local/state/quorlen-agent", "linux"), "QuorlenAgent-e7614c5b421ad987");
    EXPECT_EQ(service_id("C:\\Users\\u1\\AppData\\Local\\QuorlenAgent\\state", "win32"),
              "QuorlenAgent-dd2a111cbd9f7a5c");
    EXPECT_EQ(service_id("c:/users/U1/AppData/local/QuorlenAgent/STATE", "win32"), "QuorlenAgent-dd2a111cbd9f7a5c");
    EXPECT_NE(service_id("/home/U1/.local/state/quorlen-agent", "linux"), "QuorlenAgent-e7614c5b421ad987");
}

TEST(CheckedPath, RefusesRelativePathsAndControlCharacters) {
    const std::string message = "Service paths must be absolute and contain no control characters";
    EXPECT_EQ(refusal([] { checked_path("/opt/a b/é", "linux"); }), "accepted");
    EXPECT_EQ(refusal([] { checked_path("C:\\x", "win32"); }), "accepted");
    EXPECT_EQ(refusal([] { checked_path("\\\\server\\share", "win32"); }), "accepted");
    for (const char* bad : {"relative/x", "", "/with\nline", "/with\ttab", "/bell\a"}) {
        EXPECT_EQ(refusal([&] { checked_path(bad, "linux"); }), message) << bad;
    }
    EXPECT_EQ(refusal([] { checked_path("/unix/style", "win32"); }), message);
}

TEST(SystemdUnit, IsTheExactDefinitionWithEscapedPaths) {
    EXPECT_EQ(systemd_unit("/opt/quorlen agent/quorlen-agent", "/home/u1/100% \"$HOME\"\\x"),
              "[Unit]\n"
              "Description=Quorlen Agent (packaged, per-user)\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/opt/quorlen agent/quorlen-agent\" run --state-dir \"/home/u1/100%% \\\"$$HOME\\\"\\\\x\"\n"
              "Restart=on-failure\n"
              "RestartSec=5\n"
              "RestartPreventExitStatus=2 130\n"
              "UMask=0077\n"
              "LimitCORE=0\n"
              "StandardOutput=null\n"
              "StandardError=null\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");
}

TEST(WindowsTask, IsTheExactDocumentInUtf16WithByteOrderMark) {
    const std::string document =
        windows_task("C:\\Program Files\\Quorlen & Co\\quorlen-agent.exe",
                     "C:\\Users\\A B\\AppData\\Local\\QuorlenAgent\\state", "S-1-5-21-100-200-300-1001");
    EXPECT_EQ(document,
              "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\" version=\"1.4\">"
              "<RegistrationInfo><Description>Quorlen Agent packaged installation; per-user only.</Description>"
              "</RegistrationInfo><Triggers><LogonTrigger><Enabled>true</Enabled>"
              "<UserId>S-1-5-21-100-200-300-1001</UserId><Delay>PT10S</Delay></LogonTrigger></Triggers>"
              "<Principals><Principal id=\"Owner\"><UserId>S-1-5-21-100-200-300-1001</UserId>"
              "<LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal></Principals>"
              "<Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
              "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
              "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><StartWhenAvailable>true</StartWhenAvailable>"
              "<AllowStartOnDemand>true</AllowStartOnDemand><Enabled>true</Enabled><Hidden>false</Hidden>"
              "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit><RestartOnFailure><Interval>PT1M</Interval>"
              "<Count>3</Count></RestartOnFailure></Settings><Actions Context=\"Owner\"><Exec>"
              "<Command>C:\\Program Files\\Quorlen &amp; Co\\quorlen-agent.exe</Command>"
              "<Arguments>run --state-dir \"C:\\Users\\A B\\AppData\\Local\\QuorlenAgent\\state\"</Arguments>"
              "<WorkingDirectory>C:\\Users\\A B\\AppData\\Local\\QuorlenAgent\\state</WorkingDirectory>"
              "</Exec></Actions></Task>");
    const std::string bytes = task_file_bytes("<T>é😀</T>");
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    ASSERT_EQ(bytes.size(), 2 + 2 * (declaration.size() + 3 + 1 + 2 + 4));
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE<\0", 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 14), std::string("\xE9\x00=\xD8\x00\xDE<\0/\0T\0>\0", 14));
}

TEST(WindowsTask, RefusesWhatIsNotASid) {
    for (const char* sid : {"", "S-1", "S-1-5", "S-1-5-x", "S-1-5-21 ", "DOMAIN\\user"}) {
        EXPECT_EQ(refusal([&] { windows_task("C:\\a.exe", "C:\\s", sid); }), "A Windows user SID is required") << sid;
    }
}

TEST(LaunchAgent, IsTheSortedPropertyList) {
    const std::string id = service_id("/Users/u1/Library/Application Support/QuorlenAgent/state", "darwin");
    EXPECT_EQ(
        launch_agent("/Applications/Quorlen <Agent>.app/quorlen-agent",
                     "/Users/u1/Library/Application Support/QuorlenAgent/state"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>KeepAlive</key>\n\t<dict>\n\t\t<key>SuccessfulExit</key>\n\t\t<false/>\n\t</dict>\n"
        "\t<key>Label</key>\n\t<string>com.zembrio." +
            id +
            "</string>\n"
            "\t<key>ProgramArguments</key>\n\t<array>\n"
            "\t\t<string>/Applications/Quorlen &lt;Agent&gt;.app/quorlen-agent</string>\n"
            "\t\t<string>run</string>\n\t\t<string>--state-dir</string>\n"
            "\t\t<string>/Users/u1/Library/Application Support/QuorlenAgent/state</string>\n\t</array>\n"
            "\t<key>RunAtLoad</key>\n\t<true/>\n"
            "\t<key>StandardErrorPath</key>\n\t<string>/dev/null</string>\n"
            "\t<key>StandardOutPath</key>\n\t<string>/dev/null</string>\n"
            "\t<key>ThrottleInterval</key>\n\t<integer>10</integer>\n"
            "</dict>\n</plist>\n");
}

}  // namespace
}  // namespace quorlen::installed
