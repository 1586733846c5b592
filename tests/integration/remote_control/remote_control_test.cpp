// remote_control against a real sshd on a loopback port, started by this test as the current user
// and stopped by its pid. The client is the system's ssh behind a small wrapper that points its
// known-hosts file into the test's folder (ssh takes the home folder from the password database,
// not from HOME) and logs the arguments it was given, so no test touches the real ~/.ssh.
#include "methods/remote_control/remote_control.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace quorlen::methods::remote_control {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using quorlen::testing::read_file;
using quorlen::testing::TempDir;
using quorlen::testing::write_file;

const char* kSshd = "/usr/sbin/sshd";

int shell(const std::string& command) { return std::system(command.c_str()); }

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Keys, a wrapper client and (when available) a running sshd, shared by the whole suite.
class SshWorld {
public:
    SshWorld() {
        const auto d = dir.path().string();
        keygen("host_key");
        keygen("client_key");
        keygen("wrong_key");
        fs::copy_file(dir / "client_key.pub", dir / "authorized_keys");
        write_file(dir / "ssh_config", "UserKnownHostsFile " + d + "/known_hosts\nGlobalKnownHostsFile /dev/null\n");
        write_file(dir / "ssh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + d + "/ssh-args.log\nexec /usr/bin/ssh -F " + d +
                                    "/ssh_config \"$@\"\n");
        fs::permissions(dir / "ssh", fs::perms::owner_all);
        user = ::getpwuid(::getuid())->pw_name;
        if (::access(kSshd, X_OK) == 0) start_sshd();
    }
    ~SshWorld() {
        if (sshd_pid > 0) {
            ::kill(sshd_pid, SIGTERM);
            ::waitpid(sshd_pid, nullptr, 0);
        }
    }

    TempDir dir;
    std::string user;
    int port = 0;
    pid_t sshd_pid = -1;
    std::string why_not;

private:
    void keygen(const std::string& name) {
        const auto path = (dir / name).string();
        if (shell("ssh-keygen -q -t ed25519 -N '' -f '" + path + "' </dev/null >/dev/null 2>&1") != 0) {
            throw std::runtime_error("ssh-keygen failed for " + name);
        }
    }
    void start_sshd() {
        ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
        const auto d = dir.path().string();
        port = free_port();
        write_file(dir / "sshd_config", "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\nHostKey " + d +
                                            "/host_key\nPidFile " + d + "/sshd.pid\nAuthorizedKeysFile " + d +
                                            "/authorized_keys\nStrictModes no\nUsePAM no\nPermitRootLogin yes\n"
                                            "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                            "LogLevel ERROR\n");
        const std::string config = d + "/sshd_config", log = d + "/sshd.log";
        std::vector<std::string> args = {kSshd, "-D", "-f", config, "-E", log};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&sshd_pid, kSshd, nullptr, nullptr, argv.data(), environ) != 0) {
            sshd_pid = -1;
            why_not = "sshd could not be started";
            return;
        }
        for (int i = 0; i < 200 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!accepts(port)) why_not = "sshd did not listen: " + read_file(log);
    }
};

SshWorld* world = nullptr;

class RemoteControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new SshWorld(); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        const char* home = std::getenv("HOME");
        saved_home = home ? home : "";
        ::setenv("HOME", world->dir.path().c_str(), 1);  // for the ~ of key paths
        fs::remove(world->dir / "ssh-args.log");
    }
    void TearDown() override { ::setenv("HOME", saved_home.c_str(), 1); }
    void need_sshd() {
        if (::access(kSshd, X_OK) != 0) GTEST_SKIP() << "sshd is not installed at " << kSshd;
        ASSERT_TRUE(world->why_not.empty()) << world->why_not;
    }
    bj::object run(const std::string& command, const std::string& key = "~/client_key", int timeout = 30) {
        RemoteControlAdapter adapter((world->dir / "ssh").string());
        return quorlen::testing::run(
            [&] { return adapter.exec("127.0.0.1", key, command, world->user, world->port, timeout); });
    }
    std::vector<std::string> client_args() { return lines(read_file(world->dir / "ssh-args.log")); }
    std::string saved_home;
};

TEST_F(RemoteControlTest, CompletedCommandReportsItsExitStatusAndOutput) {
    need_sshd();
    auto r = run("echo hello; echo oops >&2; exit 7");
    std::vector<std::string> keys;
    for (const auto& m : r) keys.emplace_back(m.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"status", "exitCode", "stdout", "stderr", "timedOut", "host", "user", "port"}));
    EXPECT_EQ(r.at("status"), "completed");
    EXPECT_EQ(r.at("exitCode"), 7);
    EXPECT_EQ(r.at("stdout"), "hello\n");
    EXPECT_NE(std::string(r.at("stderr").as_string()).find("oops"), std::string::npos);
    EXPECT_EQ(r.at("timedOut"), false);
    EXPECT_EQ(r.at("host"), "127.0.0.1");
    EXPECT_EQ(std::string(r.at("user").as_string()), world->user);
    EXPECT_EQ(r.at("port"), world->port);

    // Exactly these arguments, the key expanded from ~ to its real path, the destination after "--".
    const auto key = fs::canonical(world->dir / "client_key").string();
    EXPECT_EQ(client_args(),
              (std::vector<std::string>{"-T", "-n", "-p", std::to_string(world->port), "-i", key, "-o",
                                        "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-o", "BatchMode=yes", "-o",
                                        "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10", "--",
                                        world->user + "@127.0.0.1", "echo hello; echo oops >&2; exit 7"}));
    EXPECT_TRUE(fs::exists(world->dir / "known_hosts"));  // accept-new recorded the host key there
}

TEST_F(RemoteControlTest, TimeOutKillsTheClientAndKeepsWhatArrived) {
    need_sshd();
    // The limit covers the ssh handshake too: 5 s leaves room for a slow one on a loaded machine.
    auto r = run("echo partial; sleep 30; echo never", "~/client_key", 5);
    EXPECT_EQ(r.at("status"), "timed_out");
    EXPECT_EQ(r.at("timedOut"), true);
    EXPECT_EQ(r.at("stdout"), "partial\n");
    EXPECT_EQ(r.at("exitCode"), -SIGKILL);
    EXPECT_EQ(client_args().at(15), "ConnectTimeout=5");
}

TEST_F(RemoteControlTest, WrongKeyIsTheClientsOwnFailure) {
    need_sshd();
    auto r = run("true", (world->dir / "wrong_key").string());
    EXPECT_EQ(r.at("status"), "completed");
    EXPECT_EQ(r.at("exitCode"), 255);
    EXPECT_NE(std::string(r.at("stderr").as_string()).find("Permission denied"), std::string::npos) << r;
}

TEST_F(RemoteControlTest, BadKeyPathsAreRefusedBeforeAnyClientRuns) {
    const auto missing = (world->dir / "no_such_key").string();
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {missing, "REMOTE_KEY_NOT_FOUND",
         "SSH key path is not accessible: [Errno 2] No such file or directory: '" + missing + "'"},
        {"~/no_such_key", "REMOTE_KEY_NOT_FOUND",
         "SSH key path is not accessible: [Errno 2] No such file or directory: '" + missing + "'"},
        {world->dir.path().string(), "REMOTE_KEY_NOT_FILE", "SSH key path must point to a regular file."},
    };
    for (const auto& [key, code, message] : cases) {
        try {
            run("true", key);
            ADD_FAILURE() << key;
        } catch (const MethodError& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_FALSE(fs::exists(world->dir / "ssh-args.log"));
    }
}

TEST_F(RemoteControlTest, MissingClientIsAnExecFailure) {
    RemoteControlAdapter adapter("/nonexistent-h5/ssh");
    try {
        quorlen::testing::run([&] { return adapter.exec("127.0.0.1", "~/client_key", "true", "u", 22, 5); });
        ADD_FAILURE();
    } catch (const MethodError& e) {
        EXPECT_EQ(e.code(), "REMOTE_EXEC_FAILED");
        EXPECT_EQ(std::string(e.what()),
                  "Failed to start SSH client: [Errno 2] No such file or directory: '/nonexistent-h5/ssh'");
    }
}

TEST_F(RemoteControlTest, RecordRefusesBadFieldsAndOptionLikeNames) {
    MethodRegistry registry;
    register_method(registry, std::make_shared<RemoteControlAdapter>((world->dir / "ssh").string()));
    const std::string base = R"("key_path": "~/client_key", "command": "true")";
    for (const std::string fields : {
             R"("host": "")",
             R"("host": "-oProxyCommand=touch /tmp/owned")",
             R"("host": "h", "user": "-oProxyCommand=x")",
             R"("host": "h", "port": 0)",
             R"("host": "h", "port": 65536)",
             R"("host": "h", "timeoutSeconds": 0)",
             R"("host": "h", "timeoutSeconds": 61)",
             R"("host": "h", "timeout_seconds": 5)",
             R"("host": "h", "port": "22")",
         }) {
        try {
            quorlen::testing::run([&] {
                return registry.invoke("stdio", "remote_control", json::parse("{" + fields + ", " + base + "}"));
            });
            ADD_FAILURE() << fields;
        } catch (const MethodError& e) {
            EXPECT_EQ(e.code(), "INVALID_COMMAND") << fields;
        }
    }
    EXPECT_FALSE(fs::exists(world->dir / "ssh-args.log"));
}

TEST(SshArguments, ConnectTimeoutIsTheSmallerOfTheTimeOutAndTen) {
    EXPECT_EQ(ssh_arguments("h", "/k", "c", "u", 22, 5).at(15), "ConnectTimeout=5");
    EXPECT_EQ(ssh_arguments("h", "/k", "c", "u", 22, 30).at(15), "ConnectTimeout=10");
    // Even a name that slipped past the record stays the destination.
    auto args = ssh_arguments("-oProxyCommand=x", "/k", "c", "-u", 22, 30);
    EXPECT_EQ(args.at(16), "--");
    EXPECT_EQ(args.at(17), "-u@-oProxyCommand=x");
}

}  // namespace
}  // namespace quorlen::methods::remote_control
