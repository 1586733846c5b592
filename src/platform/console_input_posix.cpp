#include "platform/console_input.hpp"

#include "base/errors.hpp"
#include "platform/terminal.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <unistd.h>

namespace quorlen::platform {
namespace {

volatile std::sig_atomic_t g_interrupt = 0;
extern "C" void note_console_interrupt(int) { g_interrupt = 1; }

}  // namespace

struct InterruptWatch::Saved {
    struct sigaction action {};
};

InterruptWatch::InterruptWatch() : saved_(new Saved) {
    struct sigaction action {};
    action.sa_handler = note_console_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    g_interrupt = 0;
    ::sigaction(SIGINT, &action, &saved_->action);
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &saved_->action, nullptr);
    delete saved_;
}

bool InterruptWatch::interrupted() const { return g_interrupt != 0; }

std::optional<std::string> read_input_line() {
    InterruptWatch watch;
    std::string line;
    bool any = false;
    for (;;) {
        // Short slices: the interrupt may be delivered to another thread of the process.
        pollfd ready{0, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 200);
        if (watch.interrupted()) throw TerminalInterrupted("Interrupted");
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        char c = 0;
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("standard input");
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace quorlen::platform
