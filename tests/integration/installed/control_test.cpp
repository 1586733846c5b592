// Local control against real agent processes of two state directories, and the status with its
// gateway probe against the test gateway, against a port that never answers and without libcurl.
#include "harness.hpp"
#include "live_gateway.hpp"

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;

// A state directory whose agent keeps trying a gateway that is not there (port 9 refuses).
fs::path enrolled_state(AppHarness& h, const std::string& name, const std::string& gateway = "https://127.0.0.1:9") {
    const fs::path state = h.dir() / name;
    EXPECT_EQ(h.run({"setup", "--prepare-only", "--state-dir", state.string()}).code, 0);
    AppHarness::write_identity(state, gateway);
    h.track(state);
    return state;
}

// A start's answer: started, and seen at once or (on a busy machine) still pending; then waits
// (bounded) until the agent shows up in the process list.
void expect_started(const Outcome& o, const fs::path& state) {
    EXPECT_TRUE(o.out == "{\"started\": true, \"already_running\": false}\n" ||
                o.out == "{\"started\": true, \"already_running\": false, \"process_detection\": \"pending\"}\n")
        << o.out;
    for (int i = 0; i < 1000 && agents_of(state).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bj::object status_of(AppHarness& h, const fs::path& state, const std::optional<fs::path>& exe = std::nullopt) {
    const Outcome o = h.run({"status", "--json", "--state-dir", state.string()}, "", std::chrono::seconds(30), exe);
    EXPECT_EQ(o.code, 0) << o.out;
    return bj::parse(o.out).as_object();
}

TEST(LocalControl, StartsAndStopsTheAgentOfOneStateDirectoryOnly) {
    AppHarness h;
    const fs::path a = enrolled_state(h, "state a");
    const fs::path b = enrolled_state(h, "state b");
    expect_started(h.run({"start", "--state-dir", a.string()}), a);
    EXPECT_EQ(h.run({"start", "--state-dir", a.string()}).out, "{\"started\": false, \"already_running\": true}\n");
    expect_started(h.run({"start", "--state-dir", b.string()}), b);
    const auto agents_a = agents_of(a);
    const auto agents_b = agents_of(b);
    ASSERT_EQ(agents_a.size(), 1u);
    ASSERT_EQ(agents_b.size(), 1u);
    const bj::object status = status_of(h, a);
    EXPECT_EQ(status.at("service"), bj::parse("{\"running\": true, \"pids\": [" + std::to_string(agents_a[0]) + "]}"));
    EXPECT_EQ(h.run({"status", "--state-dir", a.string()}).out.substr(0, 15), "Agent: running\n");

    EXPECT_EQ(h.run({"stop", "--state-dir", a.string()}).out, "{\"stopped\": true, \"processes\": 1}\n");
    EXPECT_TRUE(agents_of(a).empty());
    EXPECT_EQ(agents_of(b), agents_b);
    EXPECT_EQ(status_of(h, a).at("service"), bj::parse("{\"running\": false, \"pids\": []}"));

    expect_started(h.run({"restart", "--state-dir", b.string()}), b);
    const auto restarted = agents_of(b);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted, agents_b);
    EXPECT_EQ(h.run({"prepare-uninstall", "--state-dir", b.string()}).out,
              "{\"service_id\": \"" + std::string(status_of(h, b).at("autostart").at("service_id").as_string()) +
                  "\", \"configured\": false, \"action\": \"remove\"}\n");
    EXPECT_TRUE(agents_of(b).empty());
    EXPECT_TRUE(fs::exists(b / "identity.json"));
    EXPECT_EQ(h.run({"stop", "--state-dir", b.string()}).out, "{\"stopped\": true, \"processes\": 0}\n");
    EXPECT_TRUE(h.systemctl_calls().empty());
}

TEST(LocalControl, AnAgentThatIgnoresTheRequestIsKilled) {
    AppHarness h;
    const fs::path state = enrolled_state(h, "stubborn");
    // Any process with `run --state-dir <state>` counts; this one ignores SIGTERM. Its output goes
    // nowhere, so that it never holds the test's own output open.
    const std::string state_arg = state.string() + "/";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl("/bin/sh", "sh", "-c", "trap '' TERM; while :; do sleep 0.1; done", "run", "--state-dir",
                state_arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Seen once its command line is that of the shell (after exec).
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int i = 0; i < 500 && read_file(cmdline).find("--state-dir") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Outcome o = h.run({"stop", "--state-dir", state.string()});
    EXPECT_EQ(o.out, "{\"stopped\": true, \"processes\": 1}\n");
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 500 && reaped == 0; ++i) {
        reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reaped == 0) {
        ADD_FAILURE() << "the stubborn process outlived stop";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(LocalControl, StartWithoutIdentityStartsNothing) {
    AppHarness h;
    const fs::path state = h.dir() / "fresh";
    const Outcome o = h.run({"start", "--state-dir", state.string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out,
              "Agent operation failed (OperationError). Existing identity was not deleted.\n"
              "This computer is not enrolled yet\n");
    EXPECT_TRUE(agents_of(state).empty());
}

TEST(Status, ProbesTheDeviceStatusOnTheIdentitysGateway) {
    AppHarness h;
    LiveGateway gateway(h);
    const fs::path state = enrolled_state(h, "probed", gateway.origin());
    bj::object status = status_of(h, state);
    EXPECT_EQ(status.at("identity"), bj::parse("{\"configured\": true, \"machine_id\": \"machine-7\", \"gateway\": \"" +
                                               gateway.origin() + "\", \"error\": false}"));
    EXPECT_EQ(
        bj::serialize(status.at("network")),
        R"({"reachable":true,"device":{"connected":true,"status":"online","last_seen":"2026-04-01T10:00:00Z"},"http_status":200})");
    EXPECT_EQ(h.run({"status", "--state-dir", state.string()}).out,
              "Agent: stopped\nAutostart: disabled\nGateway: reachable\nMachine ID: machine-7\n");

    gateway.answer_status(401, "{}");
    EXPECT_EQ(bj::serialize(status_of(h, state).at("network")),
              R"({"reachable":true,"device":{"connected":false,"status":"unauthorized"},"http_status":401})");
    gateway.answer_status(503, "busy");
    EXPECT_EQ(bj::serialize(status_of(h, state).at("network")),
              R"({"reachable":true,"device":{"connected":false,"status":"unknown"},"http_status":503})");
    gateway.answer_status(200, "[1]");
    EXPECT_EQ(bj::serialize(status_of(h, state).at("network")),
              R"({"reachable":false,"device":null,"http_status":null})");
    gateway.answer_status(200, "{}");
    EXPECT_EQ(
        bj::serialize(status_of(h, state).at("network")),
        R"({"reachable":true,"device":{"connected":null,"status":"unknown","last_seen":null},"http_status":200})");
    for (const auto& e : gateway.exchanges()) EXPECT_EQ(e.target, "/agent/machine-7/status");
}

TEST(Status, ABrokenIdentityProbesTheGivenGatewaysHealth) {
    AppHarness h;
    LiveGateway gateway(h);
    const fs::path exe = h.packaged("{\"gateway\": \"" + gateway.origin() + "\"}");
    const fs::path state = h.dir() / "broken";
    ASSERT_EQ(h.run({"setup", "--prepare-only", "--state-dir", state.string()}, "", std::chrono::seconds(30), exe).code,
              0);
    write_file(state / "identity.json", "{not json");
    const bj::object status = status_of(h, state, exe);
    EXPECT_EQ(status.at("identity"), bj::parse("{\"configured\": false, \"machine_id\": null, \"gateway\": \"" +
                                               gateway.origin() + "\", \"error\": true}"));
    EXPECT_EQ(bj::serialize(status.at("network")), R"({"reachable":true,"device":null,"http_status":200})");
    ASSERT_EQ(gateway.exchanges().size(), 1u);
    EXPECT_EQ(gateway.exchanges()[0].target, "/health");
}

TEST(Status, AGatewayThatNeverAnswersIsOffline) {
    AppHarness h;
    // Connections complete in the listen queue and are never read: the handshake waits in vain.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const fs::path state = enrolled_state(h, "silent", "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    const bj::object status = status_of(h, state);
    EXPECT_EQ(bj::serialize(status.at("network")), R"({"reachable":false,"device":null,"http_status":null})");
    ::close(listener);
}

TEST(Status, WithoutAUsableLibcurlTheGatewayIsUnreachableAndRequestsFailCleanly) {
    AppHarness h;
    LiveGateway gateway(h);
    const fs::path state = enrolled_state(h, "no curl", gateway.origin());
    // The loader's path finds a "libcurl.so.4" first that is not libcurl (zlib lacks its functions).
    const fs::path libraries = h.dir() / "not-curl";
    fs::create_directories(libraries);
    fs::create_symlink(fs::canonical("/lib/x86_64-linux-gnu/libz.so.1"), libraries / "libcurl.so.4");
    h.set_env("LD_LIBRARY_PATH", libraries.string());
    EXPECT_EQ(bj::serialize(status_of(h, state).at("network")), R"({"reachable":false,"device":null,"http_status":null})");
    const Outcome check = h.run({"update", "check", "--state-dir", state.string()});
    EXPECT_EQ(check.code, 2);
    EXPECT_EQ(check.out, "Agent operation failed (TransportError). Existing identity was not deleted.\n");
    EXPECT_TRUE(gateway.exchanges().empty());
    // The same program with the real library reaches the gateway.
    h.set_env("LD_LIBRARY_PATH", std::nullopt);
    EXPECT_EQ(status_of(h, state).at("network").at("reachable"), true);
}

TEST(Run, TheAgentRunsInTheForegroundWithItsOutputDiscarded) {
    AppHarness h;
    LiveGateway gateway(h, {[](GatewaySession& s) -> boost::asio::awaitable<void> { co_await s.refuse(401); }});
    const fs::path state = enrolled_state(h, "foreground", gateway.origin());
    const Outcome o = h.run({"run", "--state-dir", state.string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const Outcome missing = h.run({"run", "--state-dir", (h.dir() / "nothing").string()});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.out + missing.err, "");
    EXPECT_FALSE(fs::exists(h.dir() / "nothing"));
}

}  // namespace
}  // namespace quorlen::testing
