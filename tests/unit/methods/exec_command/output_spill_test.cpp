// Output beyond the memory limit: real shells writing more than 8 MiB, what the result shows, what
// the spill file holds, the memory it costs, and when the files go.
#include "methods/exec_command/output_capture.hpp"
#include "methods/exec_command/shell_adapter.hpp"

#include "base/errors.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace quorlen::methods::exec_command {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using quorlen::testing::drive;
using quorlen::testing::run_on;
using quorlen::testing::TempDir;

constexpr std::size_t MiB = std::size_t{1} << 20;

std::vector<std::string> keys(const bj::object& o) {
    std::vector<std::string> k;
    for (const auto& m : o) k.emplace_back(m.key());
    return k;
}

std::string str(const bj::value& v) { return std::string(v.as_string()); }

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A "VmRSS:" style line of /proc/self/status, in bytes.
std::uint64_t status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

// The head, marker and tail of a cut stream.
struct Cut {
    std::string head, marker, tail;
};
// The head as shown: the marker starts on a line of its own.
std::string shown_head(std::string bytes) {
    if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
    return bytes;
}
Cut split(const std::string& text) {
    const auto at = text.find("\n[output cut: ");
    EXPECT_NE(at, std::string::npos);
    const auto end = text.find("]\n", at);
    return {text.substr(0, at + 1), text.substr(at + 1, end + 1 - (at + 1)), text.substr(end + 2)};
}

class OutputSpillTest : public ::testing::Test {
protected:
    boost::asio::io_context ctx;  // declared first: outlives the adapters
    double now = 1000.0;
    TempDir dir;
    fs::path folder = dir / "exec-output";
    std::unique_ptr<ShellAdapter> adapter = make_adapter(folder);

    std::unique_ptr<ShellAdapter> make_adapter(std::optional<fs::path> spill) {
        return std::make_unique<ShellAdapter>([this] { return now; }, nullptr, std::move(spill));
    }
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return run_on(ctx, [&] { return std::move(work); });
    }
    // Runs `command` to its end through repeated waits (each bounded).
    bj::object run_to_end(ShellAdapter& shell, const std::string& command, int rounds = 4) {
        auto r = run(shell.exec(command, dir.path().string(), 25));
        for (int i = 0; i < rounds && r.at("status") == "running"; ++i) {
            r = run(shell.wait(str(r.at("executionId")), 25));
        }
        EXPECT_EQ(r.at("status"), "completed");
        return r;
    }
};

TEST_F(OutputSpillTest, UpTo8MiBIsWholeBeyondItHeadMarkerTailAndTheFileHoldsEverything) {
    // Exactly the limit stays in memory and is reported whole.
    auto whole = run_to_end(*adapter, "head -c 8388608 /dev/zero | tr '\\0' x");
    EXPECT_EQ(whole.at("stdout").as_string().size(), 8 * MiB);
    EXPECT_EQ(whole.at("truncated"), false);
    EXPECT_FALSE(whole.contains("stdoutFile"));
    EXPECT_FALSE(fs::exists(folder));

    // Just above it: numbers on stdout, and on stderr a two-byte character whose bytes straddle
    // both cut points ("é\n" is 3 bytes; 1 MiB and the 9 MiB + 2 total are not multiples of 3).
    std::string numbers;
    for (int i = 1; i <= 1200000; ++i) numbers += std::to_string(i) + "\n";
    ASSERT_GT(numbers.size(), 8 * MiB);
    const std::size_t err_total = 9 * MiB + 2;
    auto r = run_to_end(*adapter, "seq 1 1200000; yes \xC3\xA9 | head -c " + std::to_string(err_total) + " >&2");
    EXPECT_EQ(keys(r), (std::vector<std::string>{"status", "executionId", "exitCode", "signal", "stdout", "stderr",
                                                 "timedOut", "truncated", "stdoutFile", "stderrFile"}));
    EXPECT_EQ(r.at("truncated"), true);
    const std::string id = str(r.at("executionId"));
    const fs::path out_file = str(r.at("stdoutFile"));
    const fs::path err_file = str(r.at("stderrFile"));
    EXPECT_EQ(out_file, folder / (id + "-stdout.log"));
    EXPECT_EQ(err_file, folder / (id + "-stderr.log"));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(out_file), 0600u);

    EXPECT_EQ(quorlen::testing::read_file(out_file), numbers);
    const auto out = split(str(r.at("stdout")));
    EXPECT_EQ(out.head, shown_head(numbers.substr(0, MiB)));
    EXPECT_EQ(out.tail, numbers.substr(numbers.size() - MiB));
    EXPECT_EQ(out.marker, "[output cut: " + std::to_string(numbers.size() - 2 * MiB) +
                              " bytes left out here; the whole output (" + std::to_string(numbers.size()) +
                              " bytes) is kept in " + out_file.string() + "]");

    // The half character at each cut is left out with the rest, not shown as U+FFFD.
    const std::string err_bytes = quorlen::testing::read_file(err_file);
    EXPECT_EQ(err_bytes.size(), err_total);
    const auto err = split(str(r.at("stderr")));
    EXPECT_EQ(err.head, shown_head(err_bytes.substr(0, MiB - 1)));
    EXPECT_EQ(err.tail, err_bytes.substr(err_total - MiB + 1));
    EXPECT_EQ(str(r.at("stderr")).find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_NE(err.marker.find("[output cut: " + std::to_string(err_total - 2 * (MiB - 1)) + " bytes left out here;"),
              std::string::npos);

    // Without a folder the output is still cut, and the marker says it was not kept.
    auto unkept = make_adapter(std::nullopt);
    auto n = run_to_end(*unkept, "seq 1 1200000");
    EXPECT_EQ(n.at("truncated"), true);
    EXPECT_FALSE(n.contains("stdoutFile"));
    EXPECT_EQ(split(str(n.at("stdout"))).marker, "[output cut: " + std::to_string(numbers.size() - 2 * MiB) +
                                                     " bytes left out here and not kept: no "
                                                     "folder is set for it]");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

TEST_F(OutputSpillTest, ThreeGigabytesKeepMemoryBoundedAndTheFileStopsAtOneGiB) {
    // The gigabyte goes to the build tree, not to a temporary folder that may live in memory.
    const fs::path big = quorlen::testing::build_dir() / "Testing" / ("spill-" + std::to_string(::getpid()));
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove{big};
    auto shell = make_adapter(big / "exec-output");

    const std::uint64_t total = 3000000000;
    const auto idle = status_bytes("VmRSS");
    // Restart the high-water mark from here, so it measures this command alone.
    std::ofstream("/proc/self/clear_refs") << "5";
    auto r = run_to_end(*shell, "head -c " + std::to_string(total) + " /dev/zero | tr '\\0' a", 12);
    const auto peak = status_bytes("VmHWM");
    std::cout << "idle RSS " << idle / 1024 << " KiB, peak " << peak / 1024 << " KiB, above idle "
              << (peak > idle ? (peak - idle) / 1024 : 0) << " KiB\n";
    // AddressSanitizer holds freed blocks in its quarantine, so resident memory says nothing there.
    if (!kUnderAddressSanitizer) {
        EXPECT_LT(peak, idle + 64 * MiB);
    }

    const fs::path file = str(r.at("stdoutFile"));
    EXPECT_EQ(fs::file_size(file), std::uint64_t{1} << 30);
    const auto cut = split(str(r.at("stdout")));
    EXPECT_EQ(cut.head, shown_head(std::string(MiB, 'a')));
    EXPECT_EQ(cut.tail, std::string(MiB, 'a'));
    EXPECT_EQ(cut.marker, "[output cut: " + std::to_string(total - 2 * MiB) + " bytes left out here; " + file.string() +
                              " keeps the first 1073741824 bytes of the output, the " +
                              std::to_string(total - (std::uint64_t{1} << 30)) + " bytes after them were dropped]");
    EXPECT_EQ(r.at("stderr"), "");
    EXPECT_FALSE(r.contains("stderrFile"));
}

TEST_F(OutputSpillTest, FilesGoTenMinutesAfterTheResultNamingThemAndStaleOnesAtStartUp) {
    const std::string big = "seq 1 1200000";
    auto delivered = run_to_end(*adapter, big);
    const fs::path delivered_file = str(delivered.at("stdoutFile"));
    // Running: named by a result long ago, yet kept while the command still writes.
    auto running = run(adapter->exec(big + "; sleep 300", dir.path().string(), 0));
    const std::string running_id = str(running.at("executionId"));
    bj::object seen;
    for (int i = 0; i < 200 && !seen.contains("stdoutFile"); ++i) {
        drive(
            ctx, [] { return false; }, std::chrono::milliseconds(50));
        seen = run(adapter->status(running_id));
    }
    ASSERT_TRUE(seen.contains("stdoutFile"));
    const fs::path running_file = str(seen.at("stdoutFile"));

    const auto sweep = [&] { EXPECT_EQ(run(adapter->status(running_id)).at("status"), "running"); };
    now += 599.0;
    sweep();
    // Settling the loop lets any removal already posted run; the file must still be there.
    drive(
        ctx, [] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(fs::exists(delivered_file));
    now += 602.0;
    sweep();  // this status names the running file again
    EXPECT_TRUE(drive(ctx, [&] { return !fs::exists(delivered_file); }));
    EXPECT_TRUE(fs::exists(running_file));

    // Stopped: its result names the file, which goes 600 seconds later.
    run(adapter->stop(running_id));
    now += 601.0;
    EXPECT_THROW(run(adapter->status("0123456789abcdef0123456789abcdef")), MethodError);
    EXPECT_TRUE(drive(ctx, [&] { return !fs::exists(running_file); }));

    // Start-up: spill files older than 10 minutes go; a fresh one and foreign files stay.
    const auto old_file = folder / spill_file_name(std::string(32, 'a'), false);
    const auto fresh_file = folder / spill_file_name(std::string(32, 'b'), true);
    const auto foreign = folder / "notes.txt";
    for (const auto& p : {old_file, fresh_file, foreign}) quorlen::testing::write_file(p, "x");
    const auto eleven_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    fs::last_write_time(old_file, eleven_minutes_ago);
    fs::last_write_time(foreign, eleven_minutes_ago);
    auto restarted = make_adapter(folder);
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(fresh_file));
    EXPECT_TRUE(fs::exists(foreign));
}

TEST(OutputCapture, PiecesOfAnySizeGiveTheExactHeadTailAndFileBytes) {
    const CaptureLimits limits{64, 16, 16, 100};
    std::mt19937 random(7);
    for (std::size_t total : {64u, 65u, 99u, 100u, 101u, 400u}) {
        std::string stream;
        for (std::size_t i = 0; i < total; ++i) stream += static_cast<char>('a' + random() % 26);
        OutputCapture capture(limits);
        std::string to_file;
        for (std::size_t at = 0; at < total;) {
            const std::size_t n = std::min<std::size_t>(1 + random() % 23, total - at);
            to_file += capture.append(std::string_view(stream).substr(at, n));
            at += n;
        }
        if (total <= 64) {
            EXPECT_FALSE(capture.spilled());
            EXPECT_EQ(capture.text(true), stream);
            EXPECT_EQ(to_file, "");
            continue;
        }
        capture.file_created("F");
        EXPECT_EQ(to_file, stream.substr(0, 100)) << total;
        const auto cut = split(capture.text(true));
        EXPECT_EQ(cut.head, shown_head(stream.substr(0, 16)));
        EXPECT_EQ(cut.tail, stream.substr(total - 16)) << total;
        const std::string kept = total <= 100 ? "; the whole output (" + std::to_string(total) + " bytes) is kept in F]"
                                              : "; F keeps the first 100 bytes of the output, the " +
                                                    std::to_string(total - 100) + " bytes after them were dropped]";
        EXPECT_EQ(cut.marker, "[output cut: " + std::to_string(total - 32) + " bytes left out here" + kept);
    }
}

TEST(OutputCapture, ASplitCharacterWaitsForItsLastBytesUntilTheStreamEnds) {
    const std::string R = "\xEF\xBF\xBD";
    OutputCapture whole;
    whole.append("caf\xC3");
    EXPECT_EQ(whole.text(false), "caf");  // a running command: the next read may complete it
    EXPECT_EQ(whole.text(true), "caf" + R);
    whole.append("\xA9 \xE2\x82");
    EXPECT_EQ(whole.text(false), "caf\xC3\xA9 ");
    whole.append("\xAC\xC0");  // C0 can start nothing: replaced at once
    EXPECT_EQ(whole.text(false), "caf\xC3\xA9 \xE2\x82\xAC" + R);

    // Spilled, the tail behaves the same; the head is a cut, where a split character is left out.
    OutputCapture spilled(CaptureLimits{64, 16, 16, 100});
    spilled.append(std::string(15, 'h') + "\xE2\x82\xAC" + std::string(60, 'x') + "\xF0\x9F\x98");
    spilled.file_created("F");
    const auto running = split(spilled.text(false));
    EXPECT_EQ(running.head, std::string(15, 'h') + "\n");
    EXPECT_EQ(running.tail, std::string(13, 'x'));
    EXPECT_EQ(split(spilled.text(true)).tail, std::string(13, 'x') + R);
    EXPECT_NE(running.marker.find("[output cut: 50 bytes left out here;"), std::string::npos) << running.marker;
}

}  // namespace
}  // namespace quorlen::methods::exec_command
