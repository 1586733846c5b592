#include "file_methods_fixture.hpp"

#include "methods/edit_file/edit_file.hpp"
#include "methods/write_file/write_file.hpp"
#include "support/forked_call.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

namespace quorlen::testing {
namespace {

namespace fs = std::filesystem;

class AtomicWriteTest : public FileMethodsTest {
protected:
    mode_t mode_of(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(::stat(at(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    }
    ino_t inode_of(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(::stat(at(name).c_str(), &st), 0) << name;
        return st.st_ino;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Restores the process's umask after a test that sets its own.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

// A write that the file-size limit stops half-way, either killing the writer (the default) or
// failing it: the original content survives both, and a failed write leaves no temporary behind.
TEST_F(AtomicWriteTest, AnInterruptedWriteLeavesTheOriginalWhole) {
    const std::string original(2000, 'o');
    const std::string large(64 * 1024, 'n');
    const methods::write_file::WriteFileAdapter writer;
    const methods::edit_file::EditFileAdapter editor;
    struct Case {
        const char* method;
        bool survive_signal;
        std::function<void(const std::string&)> call;
        std::string outcome;
    };
    const std::string too_large = "OsError: [Errno 27] File too large: '" + at("f.txt") + "'";
    const Case cases[] = {
        {"write_file", false, [&](const std::string& p) { writer.write_file(p, large, false); },
         "killed by signal " + std::to_string(SIGXFSZ)},
        {"write_file", true, [&](const std::string& p) { writer.write_file(p, large, false); }, too_large},
        {"edit_file", false, [&](const std::string& p) { editor.edit_file(p, "TAIL", large, false); },
         "killed by signal " + std::to_string(SIGXFSZ)},
        {"edit_file", true, [&](const std::string& p) { editor.edit_file(p, "TAIL", large, false); }, too_large},
    };
    for (const auto& c : cases) {
        testing::write_file(dir / "f.txt", original + "TAIL");
        const std::string before = testing::read_file(dir / "f.txt");
        const std::string outcome = run_in_child([&] {
            const rlimit limit{16 * 1024, 16 * 1024};
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (c.survive_signal) ::signal(SIGXFSZ, SIG_IGN);
            try {
                c.call(at("f.txt"));
                return std::string("succeeded");
            } catch (const std::system_error& e) {
                return "OsError: " + os_error_text(e);
            }
        });
        EXPECT_EQ(outcome, c.outcome) << c.method;
        const std::string after = testing::read_file(dir / "f.txt");
        EXPECT_TRUE(after == before) << c.method << " left " << after.size() << " bytes instead of " << before.size();
        // A killed writer cannot clean up; a failed one must.
        if (c.survive_signal) {
            EXPECT_EQ(names(), std::vector<std::string>{"f.txt"}) << c.method;
        }
        for (const auto& name : names()) {
            if (name != "f.txt") fs::remove(dir / name);
        }
    }
}

TEST_F(AtomicWriteTest, AReplacementKeepsTheModeAndANewFileTakesTheUmask) {
    ScopedUmask mask(027);
    testing::write_file(dir / "kept.txt", "old");
    fs::permissions(dir / "kept.txt", static_cast<fs::perms>(0751));
    const ino_t old_inode = inode_of("kept.txt");
    text_of("write_file", {{"path", at("kept.txt")}, {"content", "new"}});
    EXPECT_EQ(testing::read_file(dir / "kept.txt"), "new");
    EXPECT_EQ(mode_of("kept.txt"), 0751u);
    EXPECT_NE(inode_of("kept.txt"), old_inode);  // replaced, not rewritten

    text_of("edit_file", {{"path", at("kept.txt")}, {"oldText", "new"}, {"newText", "edited"}});
    EXPECT_EQ(mode_of("kept.txt"), 0751u);

    text_of("write_file", {{"path", at("fresh.txt")}, {"content", "x"}});
    EXPECT_EQ(mode_of("fresh.txt"), 0640u);  // 0666 less the umask, not a temporary file's 0600
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh.txt", "kept.txt"}));
}

// Where a new file would change what others see, the file is rewritten in place: every hard
// link sees the new content, a link stays a link, and a folder we cannot write still works.
TEST_F(AtomicWriteTest, FilesThatCannotBeReplacedAreWrittenInPlace) {
    testing::write_file(dir / "shared.txt", "old");
    fs::create_hard_link(dir / "shared.txt", dir / "other-name.txt");
    const ino_t shared = inode_of("shared.txt");
    text_of("write_file", {{"path", at("shared.txt")}, {"content", "new"}});
    EXPECT_EQ(testing::read_file(dir / "other-name.txt"), "new");
    EXPECT_EQ(inode_of("shared.txt"), shared);

    testing::write_file(dir / "target.txt", "old");
    fs::permissions(dir / "target.txt", static_cast<fs::perms>(0600));
    fs::create_symlink("target.txt", dir / "link.txt");
    text_of("edit_file", {{"path", at("link.txt")}, {"oldText", "old"}, {"newText", "via link"}});
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(testing::read_file(dir / "target.txt"), "via link");
    EXPECT_EQ(mode_of("target.txt"), 0600u);

    fs::create_directory(dir / "locked");
    testing::write_file(dir / "locked" / "f.txt", "old");
    fs::permissions(dir / "locked", static_cast<fs::perms>(0500));
    const Outcome out = call("write_file", {{"path", at("locked/f.txt")}, {"content", "new"}});
    fs::permissions(dir / "locked", static_cast<fs::perms>(0700));
    EXPECT_TRUE(out.ok()) << out.failure;
    EXPECT_EQ(testing::read_file(dir / "locked" / "f.txt"), "new");
    EXPECT_EQ(fs::directory_iterator(dir / "locked")->path().filename(), "f.txt");
}

}  // namespace
}  // namespace quorlen::testing
