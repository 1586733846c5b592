#include "platform/terminal.hpp"

#include "base/errors.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace quorlen::platform {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void note_interrupt(int) { g_interrupted = 1; }

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the prompt is a courtesy; the read decides
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Holds the terminal with echo off and SIGINT turned into an interrupted read; restores both.
class HiddenInput {
public:
    explicit HiddenInput(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) throw NoTerminal("No terminal to read the token from");
        struct sigaction action {};
        action.sa_handler = note_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the read returns EINTR
        g_interrupted = 0;
        ::sigaction(SIGINT, &action, &saved_action_);
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
        quiet.c_lflag |= ICANON;
        if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
            ::sigaction(SIGINT, &saved_action_, nullptr);
            throw NoTerminal("Cannot switch off terminal echo");
        }
    }
    ~HiddenInput() {
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        ::sigaction(SIGINT, &saved_action_, nullptr);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    int fd_;
    termios saved_{};
    struct sigaction saved_action_ {};
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string read_hidden_line(std::string_view prompt) {
    Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0 || !::isatty(tty.get())) throw NoTerminal("No terminal to read the token from");
    std::string line;
    {
        HiddenInput hidden(tty.get());
        write_all(tty.get(), prompt);
        char c = 0;
        for (;;) {
            // The interrupt may land on another thread of the process, leaving this read blocked:
            // wait in short slices and look at the flag between them.
            pollfd ready{tty.get(), POLLIN, 0};
            int polled = ::poll(&ready, 1, 200);
            if (g_interrupted) break;
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            ssize_t n = ::read(tty.get(), &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw_errno("/dev/tty");
            if (n == 0 || c == '\n') break;
            line.push_back(c);
        }
    }
    write_all(tty.get(), "\n");  // the operator's Enter was not echoed
    if (g_interrupted) {
        line.assign(line.size(), '\0');
        throw TerminalInterrupted("Interrupted");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace quorlen::platform
