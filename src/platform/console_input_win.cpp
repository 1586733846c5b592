#include "platform/console_input.hpp"

#include "platform/terminal.hpp"

#include <atomic>
#include <iostream>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quorlen::platform {
namespace {

std::atomic<bool> g_interrupt{false};

BOOL WINAPI note_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_interrupt = true;
    return TRUE;
}

}  // namespace

struct InterruptWatch::Saved {};

InterruptWatch::InterruptWatch() : saved_(nullptr) {
    g_interrupt = false;
    ::SetConsoleCtrlHandler(note_interrupt, TRUE);
}

InterruptWatch::~InterruptWatch() { ::SetConsoleCtrlHandler(note_interrupt, FALSE); }

bool InterruptWatch::interrupted() const { return g_interrupt.load(); }

std::optional<std::string> read_input_line() {
    InterruptWatch watch;
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (watch.interrupted()) throw TerminalInterrupted("Interrupted");
    if (!read && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace quorlen::platform
