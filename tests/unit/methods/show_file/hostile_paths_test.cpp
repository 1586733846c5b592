#include "support.hpp"
#include "support/forked_call.hpp"
#include "support/test_support.hpp"

#include "methods/show_file/file_delivery.hpp"
#include "platform/private_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorlen::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNotAFile = "MethodError NOT_A_FILE: show_file accepts regular files, not directories or devices.";

// Entries that must not be opened or walked without bound, in both delivery modes; a regression
// (a blocking open, an endless read) fails in a child with a bounded wait.
TEST(ShowFileHostilePaths, FailFastWithoutTouchingTheStore) {
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr int kChain = 50'000;
    for (int i = 0; i < kChain; ++i) fs::create_symlink("c" + std::to_string(i + 1), dir / ("c" + std::to_string(i)));
    write_file(dir / ("c" + std::to_string(kChain) + ".png"), "png");
    fs::create_symlink("c" + std::to_string(kChain) + ".png", dir / ("c" + std::to_string(kChain)));
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    const std::string too_many = "OsError: [Errno 40] Too many levels of symbolic links: '";
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), kNotAFile},
        {"/dev/zero", kNotAFile},
        {(dir / "c0").string(), too_many + (dir / "c0").string() + "'"},
        {(dir / "loop_a").string(), too_many + (dir / "loop_a").string() + "'"},
    };
    for (const bool http : {false, true}) {
        FileDelivery delivery(delivery_config(dir / "store"), http);
        for (const auto& [path, expected] : cases) {
            const auto outcome = run_in_child([&, p = path] { return failure_of([&] { delivery.result(p); }); },
                                              std::chrono::seconds(20));
            EXPECT_EQ(outcome, expected) << path << (http ? " (links)" : " (inline)");
        }
    }
    EXPECT_FALSE(fs::exists(dir / "store"));
}

// The entry may change between the check by path and the open: the open itself neither blocks on
// a pipe nor accepts what is not a regular file.
TEST(ShowFileHostilePaths, TheOpenRechecksWhatItOpened) {
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/zero"), dir.path()}) {
        const auto outcome = run_in_child([&] { return failure_of([&] { private_files::InputFile in(path); }); },
                                          std::chrono::seconds(20));
        EXPECT_EQ(outcome, kNotAFile) << path;
    }
}

}  // namespace
}  // namespace quorlen::testing
