// The Windows command-line and search-path rules of run_command, checked here against a parser
// written from the C runtime's documented rules (the Win32 side is not built on this system).
#include "platform/run_command_rules.hpp"

#include "base/errors.hpp"

#include <gtest/gtest.h>

namespace quorlen::platform::windows_rules {
namespace {

// The C runtime's argument parser: the program token runs to the next quote (when quoted) or
// blank, without escapes; after it, 2n backslashes before a quote give n backslashes and the quote
// toggles quoting, 2n+1 give n backslashes and a literal quote, other backslashes are literal.
std::vector<std::string> parse(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    std::string program;
    if (i < line.size() && line[i] == '"') {
        const auto close = line.find('"', 1);
        program = std::string(line.substr(1, close - 1));
        i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
    }
    args.push_back(program);
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        args.push_back(arg);
    }
}

TEST(WindowsCommandLine, QuotesArgumentsSoTheRuntimeReadsThemBack) {
    struct Case {
        std::string arg;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"--version", "--version"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {R"(C:\path\to)", R"(C:\path\to)"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\b c)", R"("a\\b c")"},
        {R"(\\"")", R"("\\\\\"\"")"},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        {"[Console]::OutputEncoding=[Text.UTF8Encoding]::new(); Get-CimInstance Win32_VideoController",
         "\"[Console]::OutputEncoding=[Text.UTF8Encoding]::new(); Get-CimInstance Win32_VideoController\""},
    };
    for (const auto& c : cases) {
        std::string line;
        append_argument(line, c.arg);
        EXPECT_EQ(line, c.written) << c.arg;
        const std::vector<std::string> argv = {R"(C:\Program Files\Tool\tool.exe)", c.arg, "next"};
        EXPECT_EQ(parse(command_line(argv)), argv) << c.arg;
    }
}

TEST(WindowsCommandLine, ProgramIsQuotedWithoutEscapes) {
    EXPECT_EQ(command_line({R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)", "-NoProfile"}),
              R"("C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile)");
    EXPECT_THROW(command_line({}), InvalidArgument);
    EXPECT_THROW(command_line({""}), InvalidArgument);
    EXPECT_THROW(command_line({"a\"b.exe"}), InvalidArgument);
    EXPECT_THROW(command_line({"tool.exe", std::string("a\0b", 3)}), InvalidArgument);
}

TEST(WindowsCommandLine, BatchFilesRunThroughCmdWithPlainArgumentsOnly) {
    EXPECT_TRUE(is_batch_file(R"(C:\npm\tool.CMD)"));
    EXPECT_TRUE(is_batch_file("run.bat"));
    EXPECT_FALSE(is_batch_file("git.exe"));
    EXPECT_FALSE(is_batch_file("cmd"));

    const std::string cmd = R"(C:\Windows\system32\cmd.exe)";
    EXPECT_EQ(batch_command_line(cmd, {R"(C:\Program Files\nodejs\npm.cmd)", "--version"}),
              R"("C:\Windows\system32\cmd.exe" /d /s /c ""C:\Program Files\nodejs\npm.cmd" --version")");
    for (const std::string arg : {"a&b", "a|b", "x>y", "^", "%PATH%", "two words", "\"", "!x!", ""}) {
        EXPECT_FALSE(batch_command_line(cmd, {"tool.cmd", arg}).has_value()) << arg;
    }
    EXPECT_FALSE(batch_command_line(cmd, {R"(C:\100%\tool.cmd)", "--version"}).has_value());
}

TEST(WindowsSearchPath, TriesEachFolderWithEachExtension) {
    struct Case {
        std::string name;
        std::string path;
        std::string pathext;
        std::vector<std::string> candidates;
    };
    const std::vector<Case> cases = {
        {"git",
         R"(C:\Git\cmd;;"C:\Program Files\nodejs\")",
         ".EXE;.CMD",
         {R"(C:\Git\cmd\git.EXE)", R"(C:\Git\cmd\git.CMD)", R"(C:\Program Files\nodejs\git.EXE)",
          R"(C:\Program Files\nodejs\git.CMD)"}},
        {"powershell.exe",
         R"(C:\Windows\System32\WindowsPowerShell\v1.0)",
         ".COM;.EXE",
         {R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)"}},
        {"node",
         R"(C:\bin)",
         "",
         {R"(C:\bin\node.COM)", R"(C:\bin\node.EXE)", R"(C:\bin\node.BAT)", R"(C:\bin\node.CMD)"}},
        {R"(C:\tools\nvidia-smi.exe)", R"(C:\bin)", ".EXE", {R"(C:\tools\nvidia-smi.exe)"}},
        {R"(.\local)", R"(C:\bin)", ".EXE", {R"(.\local.EXE)"}},
        {"git", "", ".EXE", {}},
        {"", R"(C:\bin)", ".EXE", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(executable_candidates(c.name, c.path, c.pathext), c.candidates) << c.name << " in " << c.path;
    }
}

}  // namespace
}  // namespace quorlen::platform::windows_rules
