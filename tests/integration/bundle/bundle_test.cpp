// The packaged bundle run for real: from its own folder with an environment that hides the build
// tree, its self-test, its installation into temporary prefixes, and its installer artifact.
#include "bundle_support.hpp"
#include "integration/installed/harness.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;

const std::string kFailed = "Agent operation failed (";
const std::string kNotDeleted = "). Existing identity was not deleted.\n";

std::string failure(const std::string& kind, const std::string& message = "") {
    return kFailed + kind + kNotDeleted + (message.empty() ? "" : message + "\n");
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A loopback port that refuses every connection at once: bound here and never listening.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort() { ::close(fd_); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    int port_ = 0;
};

// The shell command `program` (a command-line prefix that runs the program with LD_DEBUG=libs) for
// one HTTPS request that fails at connecting, with the loader's trace of the libraries it loads on
// the way (libcurl is opened at that request) on standard output.
std::string https_attempt(const std::string& program, const std::string& state, const RefusingPort& port) {
    return program + " update check --state-dir " + quoted(state) + " --gateway " + port.url() +
           " 2>&1 >/dev/null || true";
}

// The files the loader ran initialisers of, from an LD_DEBUG=libs trace.
std::vector<std::string> initialised(const std::string& trace) {
    std::vector<std::string> files;
    std::istringstream lines(trace);
    const std::string mark = "calling init: ";
    for (std::string line; std::getline(lines, line);) {
        if (const auto at = line.find(mark); at != std::string::npos) files.push_back(line.substr(at + mark.size()));
    }
    return files;
}

bool contains(const std::vector<std::string>& files, const std::string& file) {
    return std::find(files.begin(), files.end(), file) != files.end();
}

Outcome install(AppHarness& h, const fs::path& program_folder, const fs::path& prefix) {
    return h.run({"install", "--prefix", prefix.string(), "--no-setup"}, "", std::chrono::seconds(60),
                 program_folder / "quorlen-agent");
}

TEST(Bundle, RunsFromItsOwnFolderWithItsOwnLibraries) {
    const PackagedBundle& bundle = packaged_bundle();
    TempDir dir;
    // One program folder at the top of the archive.
    std::set<std::string> tops;
    std::istringstream listing(shell_output("tar -tzf " + quoted(bundle.tarball.string())));
    for (std::string line; std::getline(listing, line);) tops.insert(line.substr(0, line.find('/')));
    EXPECT_EQ(tops, std::set<std::string>{bundle.name});
    const fs::path app = extract_bundle(dir / "x");
    EXPECT_TRUE(fs::is_regular_file(app / "packaged-bundle"));

    // Every library the loader maps comes from lib/, except glibc's own.
    const std::set<std::string> glibc{"linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6",  "libm.so.6",
                                      "libpthread.so.0", "librt.so.1",           "libdl.so.2", "libresolv.so.2"};
    std::istringstream loaded(shell_output("env -i PATH=/usr/bin:/bin LD_TRACE_LOADED_OBJECTS=1 " +
                                           quoted((app / "quorlen-agent").string())));
    int from_bundle = 0;
    for (std::string line; std::getline(loaded, line);) {
        std::istringstream words(line);
        std::string soname, arrow, path;
        words >> soname >> arrow >> path;
        if (soname.empty() || soname.find('/') != std::string::npos) continue;  // the loader itself
        if (glibc.count(soname) != 0) {
            EXPECT_FALSE(fs::exists(app / "lib" / soname)) << soname;
            continue;
        }
        EXPECT_EQ(path, (app / "lib" / soname).string()) << line;
        ++from_bundle;
    }
    EXPECT_GE(from_bundle, 3);  // OpenSSL and zlib; the C++ runtime, Boost, SQLite, libpng and libjpeg are linked in

    // libcurl, opened at the first HTTPS request, and its own dependencies come from lib/ too.
    const RefusingPort refusing;
    const std::vector<std::string> at_request = initialised(shell_output(https_attempt(
        "env -i PATH=/usr/bin:/bin LD_DEBUG=libs " + quoted((app / "quorlen-agent").string()), (dir / "state").string(), refusing)));
    EXPECT_TRUE(contains(at_request, (app / "lib" / "libcurl.so.4").string()));
    int curl_tree = 0;
    for (const std::string& file : at_request) {
        const std::string soname = fs::path(file).filename().string();
        if (glibc.count(soname) != 0) continue;
        EXPECT_EQ(file, (app / "lib" / soname).string());
        ++curl_tree;
    }
    EXPECT_GT(curl_tree, from_bundle);

    // The debug information lives beside the tarball, not in the executable.
    EXPECT_GT(fs::file_size(bundle.debug), fs::file_size(app / "quorlen-agent"));
    EXPECT_EQ(shell_output("readelf -S " + quoted((app / "quorlen-agent").string()) + " | grep -c debug_info || true"),
              "0\n");

    const Outcome run = AppHarness().run({"-i", "PATH=/usr/bin:/bin", (app / "quorlen-agent").string(), "self-test"},
                                         "", std::chrono::seconds(60), fs::path("/usr/bin/env"));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.back(), '\n');
    const auto result = boost::json::parse(run.out).as_object();
    std::vector<std::string> keys;
    for (const auto& member : result) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "version", "method_count", "ordered_batch", "shell", "png",
                                              "websocket", "tls_context", "extension_assets", "web_ui",
                                              "update_trust_root", "network_enrollment"}));
    EXPECT_GE(result.at("method_count").as_int64(), 10);
    const std::string expected_tail =
        ", \"ordered_batch\": true, \"shell\": true, \"png\": true, \"websocket\": true, \"tls_context\": true, "
        "\"extension_assets\": true, \"web_ui\": true, \"update_trust_root\": true, \"network_enrollment\": false}\n";
    EXPECT_EQ(run.out.substr(run.out.size() - expected_tail.size()), expected_tail);
    EXPECT_EQ(run.out.rfind("{\"ok\": true, \"version\": \"", 0), 0u);
}

TEST(Bundle, RunsOnASystemOfGlibcAlone) {
    // A root folder holding glibc, /bin/sh (for the shell check), /dev/null, /tmp and the bundle:
    // no other library of the system exists there. The loader finds $ORIGIN through /proc.
    TempDir root;
    const std::string r = quoted(root.path().string());
    fs::create_directories(root / "proc");
    fs::create_directories(root / "dev");
    const std::string probe = "unshare --mount --fork sh -c " +
                              quoted("mount -t proc proc " + r + "/proc && mknod -m 666 " + r + "/dev/null c 1 3") +
                              " 2>/dev/null";
    if (::geteuid() != 0 || std::system(probe.c_str()) != 0) {
        GTEST_SKIP() << "needs root with mount namespaces and device nodes to build the root folder";
    }
    const fs::path app = extract_bundle(root / "opt");
    shell_output("set -e; cd " + r +
                 "; mkdir -p tmp bin lib64 usr/lib/x86_64-linux-gnu; ln -s usr/lib lib;"
                 " cp -L /lib64/ld-linux-x86-64.so.2 lib64/;"
                 " for l in libc.so.6 libm.so.6 libresolv.so.2 libpthread.so.0 libdl.so.2 librt.so.1; do"
                 "   cp -L /lib/x86_64-linux-gnu/$l usr/lib/x86_64-linux-gnu/; done;"
                 " cp -L /bin/sh bin/sh; chmod 1777 tmp");
    const std::string inside = "/opt/" + app.filename().string() + "/quorlen-agent";
    auto in_root = [&](const std::string& command) {
        return shell_output("unshare --mount --fork sh -c " +
                            quoted("mount -t proc proc " + r + "/proc && exec chroot " + r + " sh -c " + quoted(command)));
    };
    const std::string out = in_root(inside + " self-test");
    EXPECT_EQ(out.rfind("{\"ok\": true, ", 0), 0u) << out;
    // libcurl's whole tree is in the bundle: with glibc alone beside it, the first HTTPS request opens it.
    const RefusingPort refusing;
    const std::string trace = in_root(https_attempt("LD_DEBUG=libs " + inside, "/tmp/state", refusing));
    EXPECT_TRUE(contains(initialised(trace), "/opt/" + app.filename().string() + "/lib/libcurl.so.4")) << trace;
}

TEST(Bundle, SelfTestNamesWhatTheBundleLacks) {
    struct Case {
        std::string remove;  // below the program folder; empty: the trust root
        std::string message;
    };
    const std::vector<Case> cases{
        {"resources/webui/app.js.txt", "Desktop web UI assets missing from bundle"},
        {"resources/webui/index.html", "Desktop web UI assets missing from bundle"},
        {"resources/methods/chrome_use/extension/standalone/manifest.json",
         "Chrome extension assets missing from bundle"},
        {"resources/methods/chrome_use/extension/standalone/controller.js",
         "Chrome extension assets missing from bundle"},
        {"", "Client update trust root is missing from bundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " " + c.remove);
        TempDir dir;
        const fs::path app = extract_bundle(dir.path());
        if (c.remove.empty()) {
            fs::copy_file(build_dir() / "quorlen-agent-empty-trust-root", app / "quorlen-agent",
                          fs::copy_options::overwrite_existing);
        } else {
            fs::remove(app / c.remove);
        }
        const Outcome run = AppHarness().run({"self-test"}, "", std::chrono::seconds(60), app / "quorlen-agent");
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message + "\n");
    }
}

TEST(Install, FirstSecondAndARefusedThird) {
    AppHarness h;
    const fs::path app = extract_bundle(h.dir() / "extracted");
    const fs::path prefix = h.dir() / "prefix";
    const std::string installed = (prefix / "app" / "quorlen-agent").string();

    const Outcome first = install(h, app, prefix);
    EXPECT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_EQ(first.out, "Installed executable: " + installed + "\n");
    EXPECT_EQ(entries(prefix), (std::set<std::string>{"app", "installation.json"}));
    EXPECT_EQ(read_file(prefix / "installation.json"), R"({"product": "quorlen-agent", "version": "0.5.3"})");
    EXPECT_TRUE(fs::is_regular_file(prefix / "app" / "packaged-bundle"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "app" / "resources" / "webui" / "index.html"));
    write_file(prefix / "app" / "first-copy", "");

    const Outcome second = install(h, app, prefix);
    EXPECT_EQ(second.code, 0) << second.out << second.err;
    EXPECT_EQ(second.out, "Previous program files retained for rollback: " + (prefix / "previous-update").string() +
                              "\nInstalled executable: " + installed + "\n");
    EXPECT_EQ(entries(prefix), (std::set<std::string>{"app", "installation.json", "previous-update"}));
    EXPECT_TRUE(fs::exists(prefix / "previous-update" / "first-copy"));
    EXPECT_FALSE(fs::exists(prefix / "app" / "first-copy"));
    write_file(prefix / "app" / "second-copy", "");

    const Outcome third = install(h, app, prefix);
    EXPECT_EQ(third.code, 2);
    EXPECT_EQ(third.out, failure("AlreadyExists",
                                 "A retained rollback copy already exists; repair or complete the prior update first"));
    EXPECT_EQ(entries(prefix), (std::set<std::string>{"app", "installation.json", "previous-update"}));
    EXPECT_TRUE(fs::exists(prefix / "app" / "second-copy"));
    EXPECT_TRUE(fs::exists(prefix / "previous-update" / "first-copy"));

    // The installed program is whole where it landed.
    const Outcome check = h.run({"self-test"}, "", std::chrono::seconds(60), fs::path(installed));
    EXPECT_EQ(check.code, 0) << check.err;
}

TEST(Install, AStagedCopyThatFailsItsSelfTestChangesNothing) {
    AppHarness h;
    const fs::path prefix = h.dir() / "prefix";
    ASSERT_EQ(install(h, extract_bundle(h.dir() / "good"), prefix).code, 0);
    write_file(prefix / "app" / "sentinel", "old");
    const std::string marker = read_file(prefix / "installation.json");

    const fs::path broken = extract_bundle(h.dir() / "broken");
    fs::remove(broken / "resources" / "webui" / "app.js.txt");
    const Outcome outcome = install(h, broken, prefix);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out, failure("CommandFailed"));
    EXPECT_EQ(outcome.err, "Desktop web UI assets missing from bundle\n");
    EXPECT_EQ(entries(prefix), (std::set<std::string>{"app", "installation.json"}));
    EXPECT_EQ(read_file(prefix / "app" / "sentinel"), "old");
    EXPECT_EQ(read_file(prefix / "installation.json"), marker);
}

TEST(Install, RefusesDestinationsThatAreNotOurs) {
    AppHarness h;
    const fs::path app = extract_bundle(h.dir() / "extracted");
    const fs::path other = h.dir() / "other";
    fs::create_directories(other);
    write_file(other / "notes.txt", "keep me");
    const fs::path foreign = h.dir() / "foreign";
    fs::create_directories(foreign);
    write_file(foreign / "installation.json", R"({"product": "another-agent", "version": "1.0.0"})");
    write_file(h.dir() / "plain-file", "");
    fs::create_symlink(app / "resources", h.dir() / "link-into-payload");

    struct Case {
        fs::path prefix;
        std::string expected;
    };
    const std::string overlap = failure("InvalidValue", "Install destination overlaps the extracted payload");
    const std::vector<Case> cases{
        {other, failure("AlreadyExists", "Destination is not an existing Agent installation or an empty directory")},
        {h.dir() / "plain-file",
         failure("AlreadyExists", "Destination is not an existing Agent installation or an empty directory")},
        {foreign, failure("InvalidValue", "Install ownership marker does not match")},
        {app, overlap},
        {app / "resources" / "inside", overlap},
        {h.dir() / "extracted", overlap},
        {h.dir() / "link-into-payload", overlap},
        // A prefix that cannot be created: its parent is a file.
        {h.dir() / "plain-file" / "prefix", failure("OsError")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix.string());
        const Outcome outcome = install(h, app, c.prefix);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.out, c.expected);
    }
    EXPECT_EQ(entries(other), std::set<std::string>{"notes.txt"});
    EXPECT_EQ(entries(foreign), std::set<std::string>{"installation.json"});
    EXPECT_FALSE(fs::exists(app / "resources" / "inside"));

    // A development build never installs itself.
    const Outcome dev =
        h.run({"install", "--prefix", (h.dir() / "dev").string(), "--no-setup"}, "", std::chrono::seconds(30));
    EXPECT_EQ(dev.out, failure("OperationError", "File installation requires the exported executable"));
    EXPECT_FALSE(fs::exists(h.dir() / "dev"));
}

TEST(Install, APrefixThatIsALinkInstallsWhereItPoints) {
    AppHarness h;
    const fs::path app = extract_bundle(h.dir() / "extracted");
    fs::create_directories(h.dir() / "real");
    fs::create_directory_symlink(h.dir() / "real", h.dir() / "link");
    const Outcome outcome = install(h, app, h.dir() / "link");
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_EQ(outcome.out, "Installed executable: " + (h.dir() / "real" / "app" / "quorlen-agent").string() + "\n");
    EXPECT_TRUE(fs::is_symlink(h.dir() / "link"));
    EXPECT_EQ(entries(h.dir() / "real"), (std::set<std::string>{"app", "installation.json"}));
}

TEST(Install, AFolderTheUserCannotWriteFailsCleanly) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root to act as another user";
    AppHarness h;
    // Readable and searchable by the unprivileged user, writable by root alone.
    fs::permissions(h.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const fs::path app = extract_bundle(h.dir() / "extracted");
    fs::create_directories(h.dir() / "locked");
    const Outcome outcome = h.run({"--reuid=65534", "--regid=65534", "--clear-groups", (app / "quorlen-agent").string(),
                                   "install", "--prefix", (h.dir() / "locked" / "prefix").string(), "--no-setup"},
                                  "", std::chrono::seconds(60), fs::path("/usr/bin/setpriv"));
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out, failure("OsError"));
    EXPECT_EQ(entries(h.dir() / "locked"), std::set<std::string>{});
}

TEST(Install, RunsSetupOfTheInstalledProgramUnlessToldNot) {
    AppHarness h;
    const fs::path app = extract_bundle(h.dir() / "extracted");
    const fs::path prefix = h.dir() / "prefix";
    // Without a terminal the setup dialogue stops at the token prompt: its own failure and exit code.
    const Outcome outcome =
        h.run({"install", "--prefix", prefix.string()}, "", std::chrono::seconds(60), app / "quorlen-agent");
    EXPECT_EQ(outcome.code, 2);
    const std::string installed = "Installed executable: " + (prefix / "app" / "quorlen-agent").string() + "\n";
    EXPECT_EQ(outcome.out.rfind(installed + "Quorlen Agent 0.5.3\n", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find("Create an API Token with enroll permission"), std::string::npos) << outcome.out;
    EXPECT_TRUE(fs::is_directory(h.default_state() / "workspace"));
}

TEST(Installer, ChecksItsPayloadThenInstallsWithItsArguments) {
    const PackagedBundle& bundle = packaged_bundle();
    AppHarness h;
    const fs::path scratch = h.dir() / "tmp";
    fs::create_directories(scratch);
    h.set_env("TMPDIR", scratch.string());
    const std::string bytes = read_file(bundle.installer);

    // Damaged: one byte of the payload changed, or the end cut off. Nothing is extracted or installed.
    std::string flipped = bytes;
    flipped[bytes.size() - 5000] = static_cast<char>(flipped[bytes.size() - 5000] ^ 0x20);
    write_file(h.dir() / "flipped.run", flipped);
    write_file(h.dir() / "short.run", bytes.substr(0, bytes.size() - 100));
    for (const char* damaged : {"flipped.run", "short.run"}) {
        SCOPED_TRACE(damaged);
        const Outcome outcome =
            h.run({(h.dir() / damaged).string(), "--no-setup"}, "", std::chrono::seconds(60), fs::path("/bin/sh"));
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err,
                  "quorlen-agent installer: the installer is damaged (its payload does not match its checksum); "
                  "download it again\n");
        EXPECT_FALSE(fs::exists(h.home() / ".local"));
        EXPECT_EQ(entries(scratch), std::set<std::string>{});
    }

    // Whole: with --no-setup alone it installs into the default prefix under the home folder.
    const Outcome outcome =
        h.run({bundle.installer.string(), "--no-setup"}, "", std::chrono::seconds(60), fs::path("/bin/sh"));
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    const fs::path prefix = h.home() / ".local" / "share" / "quorlen-agent";
    EXPECT_EQ(outcome.out, "Installed executable: " + (prefix / "app" / "quorlen-agent").string() + "\n");
    EXPECT_EQ(entries(prefix), (std::set<std::string>{"app", "installation.json"}));
    EXPECT_EQ(entries(scratch), std::set<std::string>{});

    const Outcome elsewhere = h.run({bundle.installer.string(), "--prefix", (h.dir() / "p").string(), "--no-setup"}, "",
                                    std::chrono::seconds(60), fs::path("/bin/sh"));
    EXPECT_EQ(elsewhere.code, 0) << elsewhere.err;
    EXPECT_TRUE(fs::exists(h.dir() / "p" / "installation.json"));
}

TEST(Installer, TwoAtOnceNeverInterleave) {
    const PackagedBundle& bundle = packaged_bundle();
    AppHarness h;
    const fs::path prefix = h.dir() / "prefix";
    Outcome a, b;
    auto run = [&](Outcome& into) {
        into = h.run({bundle.installer.string(), "--prefix", prefix.string(), "--no-setup"}, "",
                     std::chrono::seconds(60), fs::path("/bin/sh"));
    };
    std::thread first(run, std::ref(a));
    std::thread second(run, std::ref(b));
    first.join();
    second.join();
    const std::string busy = failure("AlreadyExists", "Another installation into this folder is in progress");
    // Usually the second finds the first at work; when it came after, it is a plain update.
    const bool one_refused = (a.code == 0 && b.out == busy) || (b.code == 0 && a.out == busy);
    const bool one_after_the_other = a.code == 0 && b.code == 0 && fs::exists(prefix / "previous-update");
    EXPECT_TRUE(one_refused || one_after_the_other) << a.out << a.err << "\n---\n" << b.out << b.err;
    std::set<std::string> left = entries(prefix);
    left.erase("previous-update");
    EXPECT_EQ(left, (std::set<std::string>{"app", "installation.json"}));
    EXPECT_EQ(h.run({"self-test"}, "", std::chrono::seconds(60), prefix / "app" / "quorlen-agent").code, 0);
}

}  // namespace
}  // namespace quorlen::testing
