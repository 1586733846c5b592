// Installation of an extracted program folder into a per-user prefix (action `install`):
//
//   <prefix>/app/               the installed program folder (executable, resources/, lib/)
//   <prefix>/previous-update/   the folder that the last installation replaced, kept for rollback
//   <prefix>/installation.json  ownership marker {"product": "quorlen-agent", "version": ...}
//   <prefix>/.staging-<random>/ the copy being made, removed afterwards whatever the outcome
//
// The copy is staged and its own self-test must pass before anything in the prefix is replaced;
// a failure before the final rename leaves `app/` as it was. One installation at a time holds the
// prefix (a lock on the folder); another one started meanwhile is refused. Blocking; for the
// command line's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorlen::installed {

inline constexpr const char* kMarkerFile = "installation.json";

// <home>/.local/share/quorlen-agent
std::filesystem::path default_install_prefix();

// What installing touches beyond the two folders, so that tests can watch it.
struct InstallHost {
    std::filesystem::path source;  // the resolved program folder being installed
    bool packaged = false;         // whether it carries the bundle marker
    // Runs `<staging>/app/<executable> self-test` and returns its exit status.
    std::function<int(const std::filesystem::path& executable)> self_test;
    // Stops the autostart service of the default state directory (nothing without one).
    std::function<void()> stop_service;
};

// The running program, its staged copy's self-test run in the cleaned child environment.
InstallHost system_install_host();

// Installs and returns the installed executable, `<prefix>/app/quorlen-agent`. Prints the rollback
// line to `out` when a previous copy was kept. Failures: OperationError, InvalidValue,
// AlreadyExists (the messages of the installed program), CommandFailed for a failing staged
// self-test, OsError for the file system.
std::filesystem::path install_files(const std::string& prefix, std::ostream& out, const InstallHost& host);
std::filesystem::path install_files(const std::string& prefix, std::ostream& out);

// The environment for another copy of this program: the current one as the user set it.
std::vector<std::string> clean_child_env();

}  // namespace quorlen::installed
