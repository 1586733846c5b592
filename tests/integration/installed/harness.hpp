// Drives the built `quorlen-agent` as a child process the way a person does: with arguments and
// standard input, or through a pseudo-terminal for the dialogues. Every child gets a private home,
// XDG folders and a search path that starts with a stand-in `systemctl`, which records its
// arguments and answers by verb, so no test ever reaches the real home or user manager. Every
// wait is bounded; agents started through the program are stopped by pid when the harness ends.
#pragma once

#include "support/test_support.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorlen::testing {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// A scripted conversation over a pseudo-terminal: wait for a text, then type an answer.
struct Exchange {
    std::string wait_for;
    std::string type;  // "\x04" is end of input at the start of a line
};

struct PtyOutcome {
    int code = -1;
    std::string screen;  // everything the terminal showed
    bool script_completed = false;
};

class AppHarness {
public:
    AppHarness();
    ~AppHarness();

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_ / "home"; }
    // The default state directory of the children (under their XDG_STATE_HOME).
    std::filesystem::path default_state() const { return dir_ / "xdg-state" / "quorlen-agent"; }
    std::filesystem::path config_home() const { return dir_ / "xdg-config"; }
    std::filesystem::path systemctl_log() const { return dir_ / "systemctl.log"; }

    // Sets (or, with nothing, removes) one variable of the children's environment.
    void set_env(const std::string& name, std::optional<std::string> value);
    // Verbs the stand-in systemctl fails (exit 1), separated by blanks.
    void fail_systemctl(const std::string& verbs) { set_env("STANDIN_SYSTEMCTL_FAIL", verbs); }
    std::vector<std::string> systemctl_calls() const;

    // A packaged bundle in a temporary folder: a copy of the built program, the bundle marker and
    // a resource folder; `installer_defaults` is written to resources/agent when given. `program`
    // names the built executable to copy (a variant, such as quorlen-agent-test-release).
    std::filesystem::path packaged(const std::optional<std::string>& installer_defaults = std::nullopt,
                                   const std::string& program = "quorlen-agent");

    Outcome run(const std::vector<std::string>& args, const std::string& input = "",
                std::chrono::seconds limit = std::chrono::seconds(30),
                const std::optional<std::filesystem::path>& program = std::nullopt);
    PtyOutcome run_in_terminal(const std::vector<std::string>& args, const std::vector<Exchange>& script,
                               const std::optional<std::filesystem::path>& program = std::nullopt,
                               std::chrono::seconds limit = std::chrono::seconds(30));

    // An identity.json for `gateway` in `state` (created when missing).
    static void write_identity(const std::filesystem::path& state, const std::string& gateway);

    // Remembers a state directory whose agents are stopped when the harness ends.
    void track(const std::filesystem::path& state) { tracked_.push_back(state); }

    // The children's environment as NAME=VALUE texts (a test that runs the program's code in its
    // own process takes them over).
    std::vector<std::string> environment() const;

private:
    TempDir dir_;
    std::map<std::string, std::string> env_;
    std::vector<std::filesystem::path> tracked_;
};

// Agents (processes with `run` and `--state-dir <state>`) alive right now, found through /proc.
std::vector<int> agents_of(const std::filesystem::path& state);
// Processes of the program running `action --state-dir <state>` right now.
std::vector<int> processes_of(const std::filesystem::path& state, const std::string& action);

}  // namespace quorlen::testing
