#include "platform/self_process.hpp"

#include "base/errors.hpp"

#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quorlen::platform {

std::string_view platform_id() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "";
#endif
}

std::filesystem::path self_executable() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw OsError(ec, "/proc/self/exe");
    return exe;
}

bool stdin_is_terminal() { return ::isatty(0) == 1; }

std::string current_user_id() { return std::to_string(::getuid()); }

void show_console_window() {}

DiscardedOutput::DiscardedOutput() {
    std::fflush(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) throw_errno("/dev/null");
    saved_out_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    saved_err_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
}

DiscardedOutput::~DiscardedOutput() {
    std::fflush(nullptr);
    if (saved_out_ >= 0) {
        ::dup2(saved_out_, 1);
        ::close(saved_out_);
    }
    if (saved_err_ >= 0) {
        ::dup2(saved_err_, 2);
        ::close(saved_err_);
    }
}

}  // namespace quorlen::platform
