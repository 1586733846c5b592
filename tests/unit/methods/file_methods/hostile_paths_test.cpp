#include "file_methods_fixture.hpp"

#include "methods/edit_file/edit_file.hpp"
#include "methods/read_file/read_file.hpp"
#include "methods/write_file/write_file.hpp"
#include "support/forked_call.hpp"

#include <sys/stat.h>

#include <functional>

namespace quorlen::testing {
namespace {

namespace fs = std::filesystem;

// Entries that must not be opened or walked without bound: a pipe with no writer (opening it
// blocks), an endless device, a chain of links far beyond the system's limit, and a loop.
TEST_F(FileMethodsTest, HostilePathsFailFastAndAreLeftAlone) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr int kChain = 50'000;
    for (int i = 0; i < kChain; ++i) fs::create_symlink("c" + std::to_string(i + 1), dir / ("c" + std::to_string(i)));
    testing::write_file(dir / ("c" + std::to_string(kChain)), "end of the chain");
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    const std::string too_many = "OsError: [Errno 40] Too many levels of symbolic links: '";
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), "OsError: Not a regular file (named pipe): " + fifo.string()},
        {"/dev/zero", "OsError: Not a regular file (character device): /dev/zero"},
        {at("c0"), too_many + at("c0") + "'"},
        {at("loop_a") + "/x", too_many + at("loop_a") + "/x'"},
    };
    const auto entries = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };
    const auto before = entries();

    const methods::read_file::ReadFileAdapter reader;
    const methods::write_file::WriteFileAdapter writer;
    const methods::edit_file::EditFileAdapter editor;
    for (const auto& [path, expected] : cases) {
        const std::pair<std::string, std::function<void()>> calls[] = {
            {"read_file", [&, p = path] { reader.read_file(p, "utf8"); }},
            {"write_file", [&, p = path] { writer.write_file(p, "x", false); }},
            {"edit_file", [&, p = path] { editor.edit_file(p, "a", "b", false); }},
        };
        for (const auto& [method, call] : calls) {
            // In a child, so that a regression (a blocking open, an endless read) fails this case only.
            EXPECT_EQ(run_in_child([&] { return failure_of(call); }, std::chrono::seconds(20)), expected)
                << method << " " << path;
        }
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), before);
    // Forty links are still followed, as the kernel follows them.
    EXPECT_EQ(text_of("read_file", {{"path", at("c" + std::to_string(kChain - 40))}}), "end of the chain");
}

}  // namespace
}  // namespace quorlen::testing
