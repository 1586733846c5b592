// service_action on each platform's service manager, through a runner that records the command
// lines and answers each by its verb.
#include "installed/autostart.hpp"

#include "app_support.hpp"
#include "base/json.hpp"
#include "installed/failures.hpp"
#include "installed/service_definitions.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <sys/stat.h>

#include <map>

namespace quorlen::installed {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;
using testing::TempDir;

struct FakeManager {
    std::vector<std::string> calls;
    std::map<std::string, int> exit_codes;  // by the command line's first words; 0 otherwise
    std::map<std::string, std::string> outputs;
    std::function<void(const std::vector<std::string>&)> observe;

    ServiceHost host(const std::string& platform, const fs::path& home, std::map<std::string, std::string> env = {}) {
        ServiceHost h;
        h.platform = platform;
        h.home = home;
        h.user_id = "501";
        h.env = env_of(std::move(env));
        h.run = [this](const std::vector<std::string>& argv) {
            std::string line;
            for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
            calls.push_back(line);
            if (observe) observe(argv);
            platform::CommandOutput out;
            out.started = true;
            out.exit_code = 0;
            for (const auto& [prefix, code] : exit_codes) {
                if (line.rfind(prefix, 0) == 0) out.exit_code = code;
            }
            for (const auto& [prefix, text] : outputs) {
                if (line.rfind(prefix, 0) == 0) out.output = text;
            }
            return out;
        };
        h.path_text = [platform](const fs::path& path) {
            if (platform != "win32") return path.string();
            std::string text = "C:" + path.string();
            for (char& c : text) c = c == '/' ? '\\' : c;
            return text;
        };
        return h;
    }
};

// The Linux path behind the Windows-looking text the fake host gives it.
std::string linux_path(std::string text) {
    text.erase(0, 2);
    for (char& c : text) c = c == '\\' ? '/' : c;
    return text;
}

class Autostart : public ::testing::Test {
protected:
    Autostart() {
        fs::create_directories(dir_ / "state");
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "app");
        testing::write_file(dir_ / "app" / "quorlen-agent", "#!/bin/true\n");
    }
    fs::path state() const { return dir_ / "state"; }
    fs::path home() const { return dir_ / "home"; }
    fs::path exe() const { return dir_ / "app" / "quorlen-agent"; }
    std::string id(const std::string& platform = "linux") const {
        return service_id(manager_.host(platform, home()).path_text(state()), platform);
    }
    fs::path unit() const { return home() / ".config" / "systemd" / "user" / (id() + ".service"); }
    fs::path marker() const { return state() / "autostart.json"; }

    TempDir dir_;
    mutable FakeManager manager_;
};

TEST_F(Autostart, SystemdLifecycle) {
    const ServiceHost host = manager_.host("linux", home());
    const std::string u = id() + ".service";
    EXPECT_EQ(json::plain(service_action("enable", state(), exe(), host)),
              R"({"service_id": ")" + id() + R"(", "configured": true, "action": "enable", "online_verified": false})");
    EXPECT_EQ(testing::read_file(unit()), systemd_unit(exe().string(), state().string()));
    struct stat st {};
    ASSERT_EQ(::stat(unit().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(json::parse(testing::read_file(marker())),
              json::parse(R"({"service_id": ")" + id() + R"(", "platform": "linux", "executable": ")" + exe().string() +
                          "\"}"));
    EXPECT_TRUE(owned_marker(state(), host).has_value());

    service_action("enable", state(), exe(), host);  // repeatable with the same executable
    service_action("start", state(), std::nullopt, host);
    service_action("stop", state(), std::nullopt, host);
    EXPECT_EQ(
        json::plain(service_action("remove", state(), std::nullopt, host)),
        R"({"service_id": ")" + id() + R"(", "configured": false, "action": "remove", "online_verified": false})");
    const std::vector<std::string> expected = {
        "systemctl --user show-environment",   "systemctl --user daemon-reload", "systemctl --user enable " + u,
        "systemctl --user show-environment",   "systemctl --user daemon-reload", "systemctl --user enable " + u,
        "systemctl --user show-environment",   "systemctl --user start " + u,    "systemctl --user is-active " + u,
        "systemctl --user show-environment",   "systemctl --user stop " + u,     "systemctl --user show-environment",
        "systemctl --user disable --now " + u, "systemctl --user daemon-reload",
    };
    EXPECT_EQ(manager_.calls, expected);
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Autostart, WithoutMarkerNothingIsTouched) {
    const ServiceHost host = manager_.host("linux", home());
    fs::create_directories(unit().parent_path());
    testing::write_file(unit(), "[Unit]\nsomeone else's\n");
    for (const char* action : {"start", "stop", "remove"}) {
        EXPECT_EQ(json::plain(service_action(action, state(), std::nullopt, host)),
                  R"({"service_id": ")" + id() + R"(", "configured": false, "action": ")" + action + "\"}");
    }
    EXPECT_TRUE(manager_.calls.empty());
    EXPECT_EQ(testing::read_file(unit()), "[Unit]\nsomeone else's\n");
}

TEST_F(Autostart, RefusalsLeaveTheUsersFilesAlone) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string action;
        std::string expected;
    };
    const std::string mismatch = "InvalidValue: Autostart ownership metadata does not match this installation";
    const std::vector<Case> cases = {
        {"unknown action", [] {}, "restart", "InvalidValue: Unknown service action"},
        {"other unit", [&] { testing::write_file(unit(), "[Service]\nExecStart=/bin/other\n"); }, "enable",
         "AlreadyExists: A different service definition exists; review it before replacement"},
        {"linked unit", [&] { fs::create_symlink("/dev/null", unit()); }, "enable",
         "InvalidValue: Service definition is a symbolic link; refusing to replace it"},
        {"marker of another platform",
         [&] {
             testing::write_file(
                 marker(), R"({"service_id": ")" + id() + R"(", "platform": "win32", "executable": "C:\\a.exe"})");
         },
         "stop", mismatch},
        {"marker of another directory",
         [&] {
             testing::write_file(marker(), R"({"service_id": "QuorlenAgent-0000000000000000", "platform": "linux"})");
         },
         "remove", mismatch},
        {"linked marker", [&] { fs::create_symlink("/etc/hostname", marker()); }, "start", mismatch},
        {"broken marker", [&] { testing::write_file(marker(), "{not json"); }, "enable",
         "InvalidValue: Autostart ownership metadata is not valid JSON"},
        {"other executable",
         [&] {
             testing::write_file(marker(), R"({"service_id": ")" + id() +
                                               R"(", "platform": "linux", "executable": "/opt/old/quorlen-agent"})");
         },
         "enable", "InvalidValue: An existing service uses another executable; remove its autostart first"},
    };
    for (const auto& c : cases) {
        fs::remove_all(state());
        fs::remove_all(home());
        fs::create_directories(state());
        fs::create_directories(unit().parent_path());
        c.arrange();
        const auto before_unit = fs::is_regular_file(unit()) ? testing::read_file(unit()) : "";
        const auto before_marker = fs::is_regular_file(marker()) ? testing::read_file(marker()) : "";
        manager_.calls.clear();
        const ServiceHost host = manager_.host("linux", home());
        EXPECT_EQ(failure_of([&] { service_action(c.action, state(), exe(), host); }), c.expected) << c.name;
        EXPECT_EQ(fs::is_regular_file(unit()) ? testing::read_file(unit()) : "", before_unit) << c.name;
        EXPECT_EQ(fs::is_regular_file(marker()) ? testing::read_file(marker()) : "", before_marker) << c.name;
    }
}

TEST_F(Autostart, FailuresOfTheServiceManagerLeaveNoMarker) {
    EXPECT_EQ(failure_of([&] { service_action("enable", state(), dir_ / "missing", manager_.host("linux", home())); }),
              "InvalidValue: An installed Agent executable is required");
    EXPECT_EQ(failure_of([&] { service_action("enable", state(), exe(), manager_.host("sunos", home())); }),
              "InvalidValue: Unsupported autostart platform");
    manager_.exit_codes["systemctl --user show-environment"] = 1;
    EXPECT_EQ(failure_of([&] { service_action("enable", state(), exe(), manager_.host("linux", home())); }),
              "OperationError: No running systemd user manager; use the foreground run command instead");
    manager_.exit_codes = {{"systemctl --user enable", 1}};
    EXPECT_EQ(failure_of([&] { service_action("enable", state(), exe(), manager_.host("linux", home())); }),
              "CommandFailed: Command 'systemctl --user enable " + id() + ".service' returned non-zero exit status 1");
    EXPECT_FALSE(fs::exists(marker()));
    // The unit written by the failed attempt is ours and accepted by the next one.
    manager_.exit_codes.clear();
    service_action("enable", state(), exe(), manager_.host("linux", home()));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(
        failure_of([&] {
            service_action("enable", state(), exe(), manager_.host("linux", home(), {{"XDG_CONFIG_HOME", "rel"}}));
        }),
        "InvalidValue: XDG_CONFIG_HOME must be absolute");
}

TEST_F(Autostart, EnableWithoutAStateDirectoryRegistersNothing) {
    fs::remove_all(state());
    EXPECT_THROW(service_action("enable", state(), exe(), manager_.host("linux", home())), OsError);
    EXPECT_TRUE(manager_.calls.empty());
    EXPECT_FALSE(fs::exists(unit()));
}

TEST_F(Autostart, TaskSchedulerCommandLines) {
    const std::string tid = id("win32");
    manager_.outputs["whoami"] = "\"desk\\u1\",\"S-1-5-21-11-22-33-1001\"\r\n";
    manager_.exit_codes["schtasks.exe /Query"] = 1;
    std::string handed;
    manager_.observe = [&](const std::vector<std::string>& argv) {
        if (argv.size() > 5 && argv[1] == "/Create") handed = testing::read_file(linux_path(argv[5]));
    };
    service_action("enable", state(), exe(), manager_.host("win32", home()));
    ASSERT_EQ(manager_.calls.size(), 3u);
    EXPECT_EQ(manager_.calls[0], "whoami /user /fo csv /nh");
    EXPECT_EQ(manager_.calls[1], "schtasks.exe /Query /TN " + tid + " /XML");
    const std::string windows_state = manager_.host("win32", home()).path_text(state());
    EXPECT_EQ(manager_.calls[2].rfind("schtasks.exe /Create /TN " + tid + " /XML " + windows_state + "\\task-", 0), 0u);
    EXPECT_EQ(manager_.calls[2].substr(manager_.calls[2].size() - 12), "\\task.xml /F");
    EXPECT_NE(handed.find(std::string("C\0:\0", 4)), std::string::npos);
    EXPECT_EQ(handed.substr(0, 2), "\xFF\xFE");
    for (const auto& entry : fs::directory_iterator(state()))
        EXPECT_NE(entry.path().filename().string().rfind("task-", 0), 0u);

    manager_.calls.clear();
    manager_.exit_codes["schtasks.exe /Query"] = 0;  // the own task exists: replaced with /F
    service_action("enable", state(), exe(), manager_.host("win32", home()));
    service_action("start", state(), std::nullopt, manager_.host("win32", home()));
    service_action("stop", state(), std::nullopt, manager_.host("win32", home()));
    service_action("remove", state(), std::nullopt, manager_.host("win32", home()));
    EXPECT_EQ(std::vector<std::string>(manager_.calls.begin() + 2, manager_.calls.end()),
              (std::vector<std::string>{"schtasks.exe /Run /TN " + tid, "schtasks.exe /End /TN " + tid,
                                        "schtasks.exe /End /TN " + tid, "schtasks.exe /Delete /TN " + tid + " /F"}));
    EXPECT_EQ(failure_of([&] { service_action("enable", state(), exe(), manager_.host("win32", home())); }),
              "AlreadyExists: An unowned task already has the requested name");
    manager_.outputs["whoami"] = "INFO: nothing\r\n";
    EXPECT_EQ(failure_of([&] { service_action("enable", state(), exe(), manager_.host("win32", home())); }),
              "OperationError: Windows user SID could not be resolved");
}

TEST_F(Autostart, LaunchdCommandLines) {
    const std::string label = "com.zembrio." + id("darwin");
    const fs::path plist = home() / "Library" / "LaunchAgents" / (label + ".plist");
    service_action("enable", state(), exe(), manager_.host("darwin", home()));
    EXPECT_TRUE(manager_.calls.empty());
    EXPECT_EQ(testing::read_file(plist), launch_agent(exe().string(), state().string()));
    manager_.exit_codes["launchctl print"] = 113;
    service_action("start", state(), std::nullopt, manager_.host("darwin", home()));
    service_action("stop", state(), std::nullopt, manager_.host("darwin", home()));
    manager_.exit_codes.clear();
    service_action("start", state(), std::nullopt, manager_.host("darwin", home()));
    service_action("remove", state(), std::nullopt, manager_.host("darwin", home()));
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{
                                  "launchctl print gui/501/" + label, "launchctl bootstrap gui/501 " + plist.string(),
                                  "launchctl print gui/501/" + label, "launchctl print gui/501/" + label,
                                  "launchctl kickstart gui/501/" + label, "launchctl print gui/501/" + label,
                                  "launchctl bootout gui/501/" + label}));
    EXPECT_FALSE(fs::exists(plist));
}

TEST_F(Autostart, ConfiguredOnlyWithAnOwnedMarkerAndTheManagersWord) {
    const ServiceHost host = manager_.host("linux", home());
    EXPECT_FALSE(service_configured(state(), host));
    EXPECT_TRUE(manager_.calls.empty());
    service_action("enable", state(), exe(), host);
    manager_.calls.clear();
    EXPECT_TRUE(service_configured(state(), host));
    EXPECT_EQ(manager_.calls, std::vector<std::string>{"systemctl --user is-enabled " + id() + ".service"});
    manager_.exit_codes["systemctl --user is-enabled"] = 1;
    EXPECT_FALSE(service_configured(state(), host));
    // The same directory seen from another platform: not configured, and every action refused.
    EXPECT_FALSE(service_configured(state(), manager_.host("darwin", home())));
}

}  // namespace
}  // namespace quorlen::installed
