// The browser adapter on real loopback sockets: pairing settings shared without races (two real
// processes), one bridge per folder with take-over of its port, foreign services, the generated
// extension folder, commands sent once with cancellation, and the launch path with stand-in
// browsers (the real Chromium is in the integration tests).
#include "bridge_support.hpp"

#include "base/cancellation.hpp"
#include "base/json.hpp"
#include "base/offload.hpp"
#include "methods/chrome_use/browser_adapter.hpp"
#include "methods/chrome_use/extension_folder.hpp"
#include "methods/chrome_use/pairing_settings.hpp"
#include "net/http_server.hpp"
#include "platform/process_list.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace quorlen::testing {
namespace {

namespace fs = std::filesystem;
using namespace methods::chrome_use;
using namespace std::chrono_literals;

std::uint16_t free_port() {
    net::HttpServer probe({}, [](const net::HttpRequest&) { return net::HttpResponse{}; });
    return probe.port();
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

void write_settings(const fs::path& dir, const bj::value& settings) {
    fs::create_directories(dir);
    write_file(dir / "bridge.json", json::plain(settings));
}

// Options for adapters whose bridge a test polls: short polls, so a poll without work returns soon.
AdapterOptions quick() {
    AdapterOptions options;
    options.poll_wait = 20ms;
    return options;
}

std::string error_message(const bj::object& outcome) {
    return outcome.contains("error") ? std::string(outcome.at("error").at("message").as_string()) : "";
}

bj::object run_command(BrowserAdapter& adapter, bj::object args) {
    std::atomic<bool> cancelled{false};
    return adapter.execute(args, cancelled);
}

// Child side of the two-process race: when this executable is started as one of the two racers
// it connects, reports the bridge's epoch, keeps the bridge (if it owns it) until the parent has
// heard both, and exits before any test runs.
void race_child(const char* dir, const char* port) {
    auto adapter = std::make_shared<BrowserAdapter>(dir, static_cast<std::uint16_t>(std::atoi(port)));
    const auto health = adapter->connect();
    std::printf("epoch=%s\n", std::string(health.at("epoch").as_string()).c_str());
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(fs::path(dir) / "release") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    adapter->close();
}

const bool kRaceChild = [] {
    const char* dir = std::getenv("QUORLEN_TEST_CHROME_USE_DIR");
    const char* port = std::getenv("QUORLEN_TEST_CHROME_USE_PORT");
    if (!dir || !port) return false;
    race_child(dir, port);
    std::exit(0);
}();

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child start_child(const fs::path& dir, std::uint16_t port) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string dir_text = dir.string();
    const std::string port_text = std::to_string(port);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::setenv("QUORLEN_TEST_CHROME_USE_DIR", dir_text.c_str(), 1);
        ::setenv("QUORLEN_TEST_CHROME_USE_PORT", port_text.c_str(), 1);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// The child's epoch line (bounded by the child's own bounds).
std::string epoch_of(const Child& child) {
    std::string text;
    char buffer[512];
    while (text.find("epoch=") == std::string::npos || text.find('\n', text.find("epoch=")) == std::string::npos) {
        const auto n = ::read(child.out, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto at = text.find("epoch=");
    if (at == std::string::npos) return "none: " + text;
    return text.substr(at + 6, text.find('\n', at) - at - 6);
}

TEST(BrowserAdapter, SettingsAndBridgeAreSharedByTwoProcessesAndOutliveTheOwner) {
    TempDir dir;
    const auto port = free_port();
    const Child first = start_child(dir.path(), port);
    const Child second = start_child(dir.path(), port);
    const auto epoch_first = epoch_of(first);
    const auto epoch_second = epoch_of(second);
    write_file(dir / "release", "");
    for (const auto& child : {first, second}) {
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(valid_uuid(epoch_first)) << epoch_first;
    EXPECT_EQ(epoch_first, epoch_second);  // one bridge, found by the second through the port
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bridge.json", "release"}));
    EXPECT_EQ(mode_of(dir / "bridge.json"), 0600u);
    const auto settings = json::parse(read_file(dir / "bridge.json")).as_object();
    EXPECT_EQ(settings.at("port"), port);
    EXPECT_EQ(settings.at("token").as_string().size(), 64u);

    // Both are gone, the owner with them: the next caller binds the same port at once.
    auto next = std::make_shared<BrowserAdapter>(dir.path(), port);
    const auto health = next->connect();
    EXPECT_NE(std::string(health.at("epoch").as_string()), epoch_first);
    EXPECT_EQ(json::parse(read_file(dir / "bridge.json")).at("port"), port);
}

TEST(PairingSettings, HalfWrittenFilesAreReadAgainThenReported) {
    TempDir dir;
    const auto file = dir / "bridge.json";
    const std::string whole = R"({"port": 0, "token": ")" + std::string(kToken) + "\"}";
    write_file(file, whole.substr(0, 12));
    auto finished = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(120ms);
        write_file(file, whole);
    });
    EXPECT_EQ(load_pairing_settings(file, 9).token, kToken);
    finished.get();
    write_file(file, whole.substr(0, 12));
    const auto failure = failure_of([&] { load_pairing_settings(file, 9, 1ms); });
    EXPECT_EQ(failure.rfind("InvalidValue: ", 0), 0u) << failure;
    EXPECT_EQ(failure.find("Invalid local bridge configuration"), std::string::npos);
}

TEST(BrowserAdapter, SettingsThatFailTheirCheckAreReportedAndKept) {
    const std::vector<bj::value> bad = {
        bj::object{{"port", 0}, {"token", std::string(20, 't')}},
        bj::object{{"port", true}, {"token", kToken}},
        bj::object{{"port", "17373"}, {"token", kToken}},
        bj::object{{"port", 70000}, {"token", kToken}},
        bj::object{{"port", 1.5}, {"token", kToken}},
        bj::object{{"token", kToken}},
        bj::array{},
    };
    for (const auto& settings : bad) {
        SCOPED_TRACE(json::plain(settings));
        TempDir dir;
        write_settings(dir.path(), settings);
        const std::string before = read_file(dir / "bridge.json");
        auto adapter = std::make_shared<BrowserAdapter>(dir.path(), 0);
        const auto outcome = run_command(*adapter, {{"action", "tabs"}});
        EXPECT_EQ(error_code(outcome), "BROWSER_BRIDGE_UNAVAILABLE");
        EXPECT_EQ(error_message(outcome), "Invalid local bridge configuration");
        EXPECT_EQ(read_file(dir / "bridge.json"), before);
    }
    // A symbolic link in place of the settings is not followed.
    TempDir dir;
    write_file(dir / "elsewhere.json", json::plain(bj::object{{"port", 0}, {"token", kToken}}));
    fs::create_symlink(dir / "elsewhere.json", dir / "bridge.json");
    auto adapter = std::make_shared<BrowserAdapter>(dir.path(), 0);
    EXPECT_EQ(error_message(run_command(*adapter, {{"action", "tabs"}})), "Invalid local bridge configuration");
}

TEST(BrowserAdapter, PortZeroTakesAFreePortAndRecordsIt) {
    TempDir dir;
    write_settings(dir.path(), bj::object{{"port", 0}, {"token", kToken}});
    auto adapter = std::make_shared<BrowserAdapter>(dir.path(), 0, quick());
    const auto health = adapter->connect();
    const auto text = read_file(dir / "bridge.json");
    const auto settings = json::parse(text).as_object();
    ASSERT_TRUE(settings.at("port").is_int64());
    EXPECT_NE(settings.at("port").get_int64(), 0);
    EXPECT_EQ(settings.at("token"), kToken);
    EXPECT_NE(text.find("\n  \"port\""), std::string::npos);  // rewritten indented
    EXPECT_EQ(mode_of(dir / "bridge.json"), 0600u);
    // The recorded port is the bridge's own.
    Extension extension(static_cast<std::uint16_t>(settings.at("port").get_int64()));
    EXPECT_EQ(extension.poll().at("epoch"), health.at("epoch"));
}

TEST(BrowserAdapter, NextCallerTakesOverThePortWhenTheOwnerGoes) {
    TempDir dir;
    const auto port = free_port();
    write_settings(dir.path(), bj::object{{"port", port}, {"token", kToken}});
    auto owner = std::make_shared<BrowserAdapter>(dir.path(), port, quick());
    auto other = std::make_shared<BrowserAdapter>(dir.path(), port, quick());
    const auto first = owner->connect();
    EXPECT_EQ(other->connect().at("epoch"), first.at("epoch"));
    {
        // A connection the owner's bridge served lingers in TIME_WAIT while the port is taken over.
        Extension extension(port);
        extension.poll();
    }
    owner->close();
    const auto second = other->connect();
    EXPECT_NE(second.at("epoch"), first.at("epoch"));
    EXPECT_EQ(json::parse(read_file(dir / "bridge.json")).at("port"), port);
    Extension extension(port);
    EXPECT_EQ(extension.poll().at("epoch"), second.at("epoch"));
}

TEST(BrowserAdapter, ForeignServicesOnThePortAreReportedNotTakenOver) {
    struct Case {
        int status;
        std::string body;
        const char* message;
    };
    const std::vector<Case> cases = {
        {404, "not here", "Bridge port is occupied by a different service; credentials were not replaced."},
        {200, R"({"service": "something-else", "protocol": 2, "browsers": []})",
         "Incompatible Chrome bridge; restart the MCP process that owns it."},
        {200, R"({"service": "quorlen-mcp-chrome-use", "protocol": 1, "browsers": []})",
         "Incompatible Chrome bridge; restart the MCP process that owns it."},
        {200, "<html>", "Invalid bridge response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        net::HttpServer foreign(
            {}, [&](const net::HttpRequest&) { return net::HttpResponse::text(c.status, "text/plain", c.body); });
        foreign.start();
        TempDir dir;
        write_settings(dir.path(), bj::object{{"port", foreign.port()}, {"token", kToken}});
        const std::string before = read_file(dir / "bridge.json");
        auto adapter = std::make_shared<BrowserAdapter>(dir.path());
        const auto outcome = run_command(*adapter, {{"action", "tabs"}});
        EXPECT_EQ(error_code(outcome), "BROWSER_BRIDGE_UNAVAILABLE");
        EXPECT_EQ(error_message(outcome), c.message);
        EXPECT_EQ(read_file(dir / "bridge.json"), before);
        EXPECT_EQ(error_code(run_command(*adapter, {{"action", "status"}})), "BROWSER_SETUP_FAILED");
    }
}

TEST(BrowserAdapter, ExtensionFolderMirrorsPublicFilesAndKeepsItsPairingFile) {
    TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source / "sub");
    write_file(source / "manifest.json", R"({"manifest_version": 3})");
    write_file(source / "controller.js", "export {};\n");
    write_file(source / "style.css", "p {}\n");
    write_file(source / "notes.md", "not public\n");
    write_file(source / "config.js", "export const CONFIG = {};\n");  // never copied over the pairing file
    write_file(source / "sub" / "inner.js", "nested\n");
    const fs::path state = dir / "state";
    const fs::path out = state / "chrome-use-extension";
    fs::create_directories(out);
    write_file(out / "manifest.json", R"({"manifest_version": 3})");
    write_file(out / "stale.js", "old\n");
    write_file(out / "config.js", "old pairing\n");
    struct stat unchanged {};
    ::stat((out / "manifest.json").c_str(), &unchanged);
    write_settings(state, bj::object{{"port", 0}, {"token", kToken}});

    AdapterOptions options = quick();
    options.extension_source = source;
    auto adapter = std::make_shared<BrowserAdapter>(state, 0, options);
    EXPECT_EQ(adapter->prepare_extension(), out);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.js", "controller.js", "manifest.json", "style.css"}));
    struct stat after {};
    ::stat((out / "manifest.json").c_str(), &after);
    EXPECT_EQ(after.st_ino, unchanged.st_ino);  // an unchanged copy is not rewritten
    const auto health = adapter->connect();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(json::parse(read_file(state / "bridge.json")).at("port").as_int64());
    EXPECT_EQ(read_file(out / "config.js"), "export const CONFIG = {\"endpoint\": \"" + url + "\", \"token\": \"" +
                                                kToken + "\", \"protocol\": 2};\n");
    EXPECT_EQ(mode_of(out / "config.js"), 0600u);

    const auto status = run_command(*adapter, {{"action", "status"}}).at("value").as_object();
    EXPECT_EQ(status.at("bridgeUrl").as_string(), url);
    EXPECT_EQ(status.at("extensionPath").as_string(), out.string());
    EXPECT_EQ(status.at("protocol"), 2);
    EXPECT_EQ(status.at("connected"), false);
    EXPECT_NE(status.at("instructions").as_string().find("never publish or commit it"), std::string::npos);
    EXPECT_EQ(json::plain(status).find(kToken), std::string::npos);

    // The token is in the two pairing files and nowhere else.
    for (const auto& entry : fs::recursive_directory_iterator(state)) {
        if (!entry.is_regular_file()) continue;
        const bool pairing = entry.path() == state / "bridge.json" || entry.path() == out / "config.js";
        EXPECT_EQ(read_file(entry.path()).find(kToken) != std::string::npos, pairing) << entry.path();
    }
}

// Processes of one user mirror into the same folder (status in one, launch in another): one's
// clean-up of stale files must not take the other's copy while it is being written.
TEST(BrowserAdapter, TwoMirrorsIntoOneFolderBothSucceed) {
    TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source);
    write_file(source / "manifest.json", R"({"manifest_version": 3})");
    const fs::path out = dir / "state" / "chrome-use-extension";
    auto mirror = [&](char who) {
        for (int round = 0; round < 300; ++round) {
            // A pairing file that differs each time makes every call write one.
            mirror_extension(source, out, std::string(1, who) + std::to_string(round) + "\n");
        }
    };
    auto other = std::async(std::launch::async, mirror, 'b');
    EXPECT_NO_THROW(mirror('a'));
    EXPECT_NO_THROW(other.get());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.js", "manifest.json"}));
}

class AdapterCommands : public ::testing::Test {
protected:
    AdapterCommands() {
        write_settings(dir.path(), bj::object{{"port", 0}, {"token", kToken}});
        adapter->connect();
        port = static_cast<std::uint16_t>(json::parse(read_file(dir / "bridge.json")).at("port").as_int64());
    }
    // Starts a click call on `loop` and lets the extension claim it; returns the request id.
    std::string claimed_click(boost::asio::io_context& loop, Spawned<bj::object>& call, Extension& extension,
                              std::string& epoch) {
        extension.poll();
        spawn_into(loop, adapter->execute_async({{"action", "click"}, {"timeoutSeconds", 30.0}}), call);
        std::string id;
        auto poller = std::async(std::launch::async, [&] { id = extension.next_request(); });
        EXPECT_TRUE(drive(
            loop, [&] { return poller.wait_for(0ms) == std::future_status::ready; }, 10s));
        poller.get();
        epoch = std::string(extension.poll().at("epoch").as_string());
        EXPECT_EQ(extension.claim(id, epoch).at("command").at("id").as_string(), id);
        return id;
    }
    // Whether the bridge stops allowing input for the request within `limit`.
    static bool refused_soon(Extension& extension, const std::string& id, const std::string& epoch,
                             std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (extension.check(id, epoch).at("allowed") == true && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return extension.check(id, epoch).at("allowed") == false;
    }
    TempDir dir;
    std::shared_ptr<BrowserAdapter> adapter = std::make_shared<BrowserAdapter>(dir.path(), 0, quick());
    std::uint16_t port = 0;
};

TEST_F(AdapterCommands, OneRoundTripThroughTheBridge) {
    Extension extension(port);
    extension.poll();
    auto outcome = std::async(std::launch::async, [&] {
        return run_command(*adapter, {{"action", "tabs"}, {"timeoutSeconds", 10.0}, {"_rpcId", random_uuid()}});
    });
    const auto id = extension.next_request();
    const auto epoch = std::string(extension.poll().at("epoch").as_string());
    const auto command = extension.claim(id, epoch).at("command");
    EXPECT_EQ(command.at("action"), "tabs");
    extension.result(id, epoch, bj::object{{"value", bj::array{1, 2}}});
    EXPECT_EQ(outcome.get(), (bj::object{{"value", bj::array{1, 2}}}));
}

TEST_F(AdapterCommands, CancellingTheCallCancelsItsRequestAtTheBridge) {
    Extension extension(port);
    boost::asio::io_context loop;
    Spawned<bj::object> call;
    std::string epoch;
    const std::string id = claimed_click(loop, call, extension, epoch);
    call.cancel();
    ASSERT_TRUE(drive(
        loop, [&] { return call.done; }, 10s));
    EXPECT_TRUE(is_cancellation(call.error));
    // The bridge dropped that very request: its late result is refused, its id stays refused.
    EXPECT_TRUE(refused_soon(extension, id, epoch, 10s));
    int status = 0;
    extension.result(id, epoch, bj::object{{"value", 1}}, &status);
    EXPECT_EQ(status, 409);
    const auto again = post(port, "/invoke", {{"action", "click"}, {"_rpcId", id}});
    EXPECT_EQ(error_code(again), "BROWSER_CANCELLED");
}

// Other commands may hold every shared worker while they wait for the browser; the cancel must
// still reach the bridge before the browser's next check, not once one of them ends.
TEST_F(AdapterCommands, CancelReachesTheBridgeWhileEveryWorkerWaits) {
    Extension extension(port);
    boost::asio::io_context loop;
    Spawned<bj::object> call;
    std::string epoch;
    const std::string id = claimed_click(loop, call, extension, epoch);

    std::promise<void> release;
    const auto released = release.get_future().share();
    const unsigned blockers = 4 * std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < blockers; ++i) boost::asio::post(worker_pool(), [released] { released.wait_for(30s); });
    call.cancel();
    ASSERT_TRUE(drive(
        loop, [&] { return call.done; }, 10s));
    const bool refused = refused_soon(extension, id, epoch, 5s);
    release.set_value();
    EXPECT_TRUE(refused);
}

TEST_F(AdapterCommands, ACancelledCallIsNotDispatched) {
    std::atomic<bool> cancelled{true};
    const auto outcome = adapter->execute({{"action", "tabs"}}, cancelled);
    EXPECT_EQ(error_code(outcome), "BROWSER_CANCELLED");
    EXPECT_EQ(error_message(outcome), "Cancelled before dispatch.");
}

TEST(BrowserAdapter, AnUnansweredInvokeIsReportedUnconfirmed) {
    // A bridge look-alike that never answers /invoke within the call's time.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> invokes{0};
    net::HttpServer silent({}, [&](const net::HttpRequest& r) {
        if (r.target == "/health")
            return net::HttpResponse::text(
                200, "application/json",
                R"({"service": "quorlen-mcp-chrome-use", "protocol": 2, "epoch": "e", "browsers": []})");
        ++invokes;
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 30s, [&] { return release; });
        return net::HttpResponse::text(200, "application/json", R"({"value": "too late"})");
    });
    silent.start();
    TempDir dir;
    write_settings(dir.path(), bj::object{{"port", silent.port()}, {"token", kToken}});
    auto adapter = std::make_shared<BrowserAdapter>(dir.path());
    const auto outcome = run_command(*adapter, {{"action", "tabs"}, {"timeoutSeconds", 0.1}});
    {
        std::lock_guard lock(mutex);
        release = true;
        cv.notify_all();
    }
    EXPECT_EQ(error_code(outcome), "BROWSER_RESULT_UNCONFIRMED");
    EXPECT_EQ(error_message(outcome), "Bridge response was lost; inspect before repeating input.");
    EXPECT_EQ(invokes.load(), 1);  // sent once, never again
}

// A stand-in testing build under `cache`: a shell script that stays alive (without exec, so its
// own command line keeps the arguments it was given).
fs::path fake_chromium(const fs::path& cache, const std::string& folder) {
    const fs::path exe = cache / "ms-playwright" / folder / "chrome-linux64" / "chrome";
    fs::create_directories(exe.parent_path());
    write_file(exe, "#!/bin/sh\necho started \"$@\"\nsleep 30\n");
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
}

TEST(BrowserAdapterLaunch, StartsTheNewestBuildOnceAndReusesIt) {
    TempDir dir;
    fake_chromium(dir / "cache", "chromium-99");
    const auto newest = fake_chromium(dir / "cache", "chromium-1234");
    fs::create_directories(dir / "source");
    write_file(dir / "source" / "manifest.json", "{}");
    write_settings(dir / "state", bj::object{{"port", 0}, {"token", kToken}});
    AdapterOptions options = quick();
    options.extension_source = dir / "source";
    options.browser_cache = dir / "cache";
    options.launch_wait = 300ms;
    options.launch_poll = 50ms;
    auto adapter = std::make_shared<BrowserAdapter>(dir / "state", 0, options);

    auto first = run_command(*adapter, {{"action", "launch"}, {"headless", true}});
    ASSERT_FALSE(first.contains("error")) << json::plain(first);
    const auto launched = first.at("value").as_object();
    const auto pid = launched.at("pid").as_int64();
    EXPECT_EQ(launched.at("reused"), false);
    EXPECT_EQ(launched.at("headless"), true);
    EXPECT_EQ(launched.at("isolatedProfile"), true);
    EXPECT_EQ(launched.at("connected"), false);  // the stand-in never polls
    EXPECT_TRUE(launched.at("browsers").as_array().empty());
    EXPECT_EQ(launched.at("profilePath").as_string(), (dir / "state" / "browser-profile").string());
    const auto record = json::parse(read_file(dir / "state" / "managed-browser.json")).as_object();
    EXPECT_EQ(record.at("pid"), pid);
    EXPECT_EQ(record.at("executable").as_string(), newest.string());
    EXPECT_EQ(mode_of(dir / "state" / "managed-browser.json"), 0600u);

    // The browser got the managed command line and writes to the log.
    const auto expected = BrowserAdapter::launch_arguments(newest, dir / "state" / "browser-profile",
                                                           dir / "state" / "chrome-use-extension", true);
    std::string expected_line = "started";
    for (std::size_t i = 1; i < expected.size(); ++i) expected_line += " " + expected[i];
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (read_file(dir / "state" / "managed-browser.log").find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(dir / "state" / "managed-browser.log"), expected_line + "\n");

    // Still running with the managed profile: reused, as it was started, whatever is asked.
    const auto second = run_command(*adapter, {{"action", "launch"}, {"headless", false}}).at("value").as_object();
    EXPECT_EQ(second.at("reused"), true);
    EXPECT_EQ(second.at("pid"), pid);
    EXPECT_EQ(second.at("headless"), true);
    // The stand-in and its sleep share the process group of its session.
    const pid_t group = ::getpgid(static_cast<pid_t>(pid));
    ASSERT_GT(group, 1);
    ::kill(-group, SIGKILL);
    EXPECT_TRUE(process_ended(static_cast<int>(pid)));
}

TEST(BrowserAdapterLaunch, LaunchArgumentsInTheirOrder) {
    EXPECT_EQ(BrowserAdapter::launch_arguments("/b/chrome", "/s/profile", "/s/ext", false),
              (std::vector<std::string>{"/b/chrome", "--user-data-dir=/s/profile", "--load-extension=/s/ext",
                                        "--disable-extensions-except=/s/ext", "--no-first-run",
                                        "--no-default-browser-check", "--window-size=1280,900", "about:blank"}));
    const auto headless = BrowserAdapter::launch_arguments("/b/chrome", "/s/profile", "/s/ext", true);
    EXPECT_EQ(std::vector<std::string>(headless.begin() + 7, headless.end()),
              (std::vector<std::string>{"--headless=new", "--disable-gpu", "--disable-backgrounding-occluded-windows",
                                        "--disable-renderer-backgrounding", "about:blank"}));
}

TEST(BrowserAdapterLaunch, WithoutATestingBuildOrWithAnOddOneItFails) {
    TempDir dir;
    fs::create_directories(dir / "source");
    write_settings(dir / "state", bj::object{{"port", 0}, {"token", kToken}});
    AdapterOptions options;
    options.extension_source = dir / "source";
    options.browser_cache = dir / "cache";
    auto adapter = std::make_shared<BrowserAdapter>(dir / "state", 0, options);
    auto outcome = run_command(*adapter, {{"action", "launch"}});
    EXPECT_EQ(error_code(outcome), "BROWSER_SETUP_FAILED");
    EXPECT_EQ(error_message(outcome),
              "No installed testing Chromium found. Load extensionPath in your existing Chrome, or install Chromium "
              "with Playwright before using launch.");
    fake_chromium(dir / "cache", "chromium-tip");
    outcome = run_command(*adapter, {{"action", "launch"}});
    EXPECT_EQ(error_code(outcome), "BROWSER_SETUP_FAILED");
    EXPECT_NE(error_message(outcome).find("chromium-tip"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "state" / "managed-browser.json"));
}

}  // namespace
}  // namespace quorlen::testing
