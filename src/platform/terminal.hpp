// Reading a secret (a token) from the operator's terminal without echo.
//
// The prompt and the reading use the controlling terminal, never a pipe: without a terminal the
// call refuses (NoTerminal) rather than read the secret visibly. Echo is restored however the read
// ends; an interrupt (Ctrl-C) during the prompt restores it and throws TerminalInterrupted.
// Blocks its thread until a line is entered.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorlen::platform {

// These two live here, not in base/errors: only the secret prompt and its one caller (the
// command line) use them, and no failure kind is reported for them.
class NoTerminal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TerminalInterrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shows `prompt`, reads one line with echo off and returns it without its line end.
std::string read_hidden_line(std::string_view prompt);

}  // namespace quorlen::platform
