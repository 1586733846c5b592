// The Windows rules behind run_command and find_executable, as plain text functions so that they
// can be tested on any system (the Win32 calls that use them live in run_command_win.cpp).
//
// Texts are UTF-8; the caller widens them for the W functions. The quoting and the search only
// look at ASCII characters, which never occur inside a UTF-8 multi-byte sequence, so working on
// UTF-8 gives the same result as working on UTF-16. Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::platform::windows_rules {

// Appends `arg` to `line` (after a space when `line` is not empty) so that the C runtime's
// argument parser (and CommandLineToArgvW) reads it back unchanged.
void append_argument(std::string& line, std::string_view arg);

// The lpCommandLine of CreateProcessW for `argv`. The program comes first, always in quotes: the
// parsers read the first token without backslash escapes, so it may not contain a quote (throws
// InvalidArgument). Throws InvalidArgument for an empty list or a text holding a NUL.
std::string command_line(const std::vector<std::string>& argv);

// Whether `program` is a batch file (.bat or .cmd, any case), which only cmd.exe can run.
bool is_batch_file(std::string_view program);

// The lpCommandLine that runs the batch file argv[0] through `cmd_exe` (/d /s /c). cmd.exe reads
// its own metacharacters (& | < > ^ % and quotes) even in arguments, so only arguments made of
// letters, digits and - _ . , : = / \ + @ are passed, and a program path without quotes or
// percent signs; anything else gives nothing (the command is not run).
std::optional<std::string> batch_command_line(std::string_view cmd_exe, const std::vector<std::string>& argv);

// The files to try, in order, for an executable `name`: a name with a folder (a slash, a
// backslash or a drive colon) is tried as given; a bare name in each folder of `path` (split at
// ';', surrounding quotes removed, empty entries skipped). When the name does not already end in
// one of the extensions of `pathext` (';'-separated, compared without case; ".COM;.EXE;.BAT;.CMD"
// when empty), each extension is appended in turn instead. The current folder is not searched.
std::vector<std::string> executable_candidates(std::string_view name, std::string_view path, std::string_view pathext);

}  // namespace quorlen::platform::windows_rules
