// Console input of the command line's dialogues, aware of the operator's Ctrl-C: an answer line
// read from standard input, and a watch that notes an interrupt while blocking work runs.
//
// One watch at a time, on the thread that drives the dialogue. While a watch lives, Ctrl-C no
// longer ends the process; it is noted (and ends a pending read) instead.
#pragma once

#include <optional>
#include <string>

namespace quorlen::platform {

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const;

private:
    struct Saved;
    Saved* saved_;
};

// One line of standard input without its line end; nothing at the end of input. Throws
// TerminalInterrupted (platform/terminal.hpp) when Ctrl-C arrives while it waits.
std::optional<std::string> read_input_line();

}  // namespace quorlen::platform
