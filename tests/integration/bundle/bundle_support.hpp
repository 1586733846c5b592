// The release bundle of the built program, packaged once per build by scripts/package.sh with a
// stand-in resource folder (minimal web UI and extension files), and small helpers around it.
#pragma once

#include <filesystem>
#include <string>

namespace quorlen::testing {

struct PackagedBundle {
    std::string name;  // quorlen-agent-<version>-linux-x64
    std::filesystem::path tarball;
    std::filesystem::path installer;
    std::filesystem::path debug;  // kept for the program itself only, not for its variants
};

// Packages the built executable `program` (the program or one of its variants, such as
// quorlen-agent-test-release) on first use, serialised across test processes by a lock in the
// build tree, and reuses the artifacts while they are newer than the program and the packaging
// scripts.
const PackagedBundle& packaged_bundle(const std::string& program = "quorlen-agent");

// Extracts the program's tarball into `into` and returns the program folder.
std::filesystem::path extract_bundle(const std::filesystem::path& into);

// Runs a shell command line; returns its standard output (the test fails on a non-zero exit).
std::string shell_output(const std::string& command);

// A shell word for `text`.
std::string quoted(const std::string& text);

}  // namespace quorlen::testing
