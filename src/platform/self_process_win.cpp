#include "platform/self_process.hpp"

#include "base/errors.hpp"

#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quorlen::platform {

std::string_view platform_id() { return "win32"; }

std::filesystem::path self_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) throw OsError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::error_code ec;
    auto resolved = std::filesystem::canonical(std::filesystem::path(buffer), ec);
    return ec ? std::filesystem::path(buffer) : resolved;
}

bool stdin_is_terminal() { return ::_isatty(0) != 0; }

std::string current_user_id() { return {}; }

void show_console_window() {
    if (HWND console = ::GetConsoleWindow()) ::ShowWindow(console, SW_SHOW);
}

DiscardedOutput::DiscardedOutput() {
    std::fflush(nullptr);
    const int null = ::_open("NUL", _O_WRONLY);
    if (null < 0) throw OsError(errno, "NUL");
    saved_out_ = ::_dup(1);
    saved_err_ = ::_dup(2);
    ::_dup2(null, 1);
    ::_dup2(null, 2);
    ::_close(null);
}

DiscardedOutput::~DiscardedOutput() {
    std::fflush(nullptr);
    if (saved_out_ >= 0) {
        ::_dup2(saved_out_, 1);
        ::_close(saved_out_);
    }
    if (saved_err_ >= 0) {
        ::_dup2(saved_err_, 2);
        ::_close(saved_err_);
    }
}

}  // namespace quorlen::platform
