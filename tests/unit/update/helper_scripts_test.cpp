#include "base/errors.hpp"
#include "support/test_support.hpp"
#include "update/helper_scripts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace quorlen::update {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Quotes, the shell's specials, a line break and text beyond ASCII, all in one path.
const std::string kHostile = "/tmp/it's \"odd\" $HOME `id` $(id) \\n\n\u00e9\u6e2c\u2019s";

HelperValues hostile_values(const fs::path& base) {
    HelperValues v;
    v.parent_pid = 4242;
    v.installer = base / ("installer " + kHostile);
    v.root = base / ("root " + kHostile);
    v.state = base / ("state " + kHostile);
    v.new_executable = v.root / "app" / "quorlen-agent";
    v.rollback = v.root / "previous-update";
    v.result = v.state / "updates" / "result.json";
    v.version = "0.6.0";
    return v;
}

// Runs `script` under /bin/sh (with `options`) and returns its standard output and exit status.
std::pair<std::string, int> run_sh(const fs::path& script, const std::string& options = "") {
    const std::string command = "/bin/sh " + options + " '" + script.string() + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(LinuxHelper, CarriesEveryValueVerbatimThroughTheShell) {
    TempDir dir;
    const HelperValues values = hostile_values(dir.path());
    const std::string script = render_linux_helper(values);
    ASSERT_EQ(script.rfind("#!/bin/sh\n", 0), 0U);
    EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left";

    // The script parses as a whole...
    testing::write_file(dir / "whole.sh", script);
    EXPECT_EQ(run_sh(dir / "whole.sh", "-n"), (std::pair<std::string, int>{"", 0}));
    // ...and its assignments hand the shell exactly the values given.
    const std::string header = script.substr(0, script.find("while kill"));
    testing::write_file(dir / "values.sh",
                        header + "printf '%s|' \"$parent_pid\" \"$installer\" \"$root\" \"$state_dir\" \"$new_exe\" "
                                 "\"$rollback\" \"$result\" \"$version\"\n");
    const auto [out, code] = run_sh(dir / "values.sh");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "4242|" + values.installer.string() + "|" + values.root.string() + "|" + values.state.string() +
                       "|" + values.new_executable.string() + "|" + values.rollback.string() + "|" +
                       values.result.string() + "|0.6.0|");
}

TEST(WindowsHelper, MatchesItsGoldenText) {
    HelperValues v;
    v.parent_pid = 4242;
    v.installer = "C:\\Users\\O'Brien $x `y`\\AppData\\Local\\quorlen-agent\\state\\updates\\rev\\setup.exe";
    v.root = "C:\\Users\\O'Brien $x `y`\\AppData\\Local\\Programs\\Quorlen \u2019Agent\u2019 \u00e9";
    v.state = "C:\\Users\\O'Brien $x `y`\\AppData\\Local\\quorlen-agent\\state";
    v.new_executable = v.root.string() + "\\app\\quorlen-agent.exe";
    v.rollback = v.root.string() + "\\previous-update";
    v.result = v.state.string() + "\\updates\\result.json";
    v.version = "0.6.0";
    const std::string script = render_windows_helper(v);
    const fs::path golden = testing::source_dir() / "tests" / "golden" / "update" / "apply-update.ps1";
    const std::string expected = testing::read_file(golden);
    if (script != expected) {
        testing::write_file(testing::build_dir() / "apply-update.ps1.actual", script);
        ADD_FAILURE() << "the rendered helper differs from " << golden << "; see build/apply-update.ps1.actual";
    }
}

TEST(Quoting, EscapesOnlyWhatEndsALiteral) {
    EXPECT_EQ(sh_quote("a b"), "'a b'");
    EXPECT_EQ(sh_quote("it's"), "'it'\"'\"'s'");
    EXPECT_EQ(sh_quote("$x `y`"), "'$x `y`'");
    EXPECT_EQ(ps_quote("O'Brien"), "'O''Brien'");
    EXPECT_EQ(ps_quote("$x `y` \"z\""), "'$x `y` \"z\"'");
    // PowerShell also ends a literal at the typographic single quotes.
    EXPECT_EQ(ps_quote("\u2018a\u2019"), "'\u2018\u2018a\u2019\u2019'");
}

TEST(InstallationLayout, IsTheParentOfAnAppFolder) {
    TempDir dir;
    fs::create_directories(dir / "root" / "app");
    EXPECT_EQ(installation_root(dir / "root" / "app" / "quorlen-agent"), dir / "root");
    EXPECT_EQ(testing::failure_of([&] { installation_root(dir / "root" / "bin" / "quorlen-agent"); }),
              "OperationError: Automatic update requires the packaged installation layout");
    fs::create_directory_symlink(dir / "root", dir / "linked");
    EXPECT_EQ(testing::failure_of([&] { installation_root(dir / "linked" / "app" / "quorlen-agent"); }),
              "InvalidValue: Installation root must not be a symbolic link");
}

}  // namespace
}  // namespace quorlen::update
