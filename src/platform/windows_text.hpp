// Small helpers of the Windows seams (included by *_win.cpp files only): UTF-8 to UTF-16 and
// back for the W functions, and the failure of the last Win32 call as an OsError.
#pragma once

#include "base/errors.hpp"

#include <string>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quorlen::platform::windows_text {

[[noreturn]] inline void throw_last_error(const std::string& what = {}) {
    throw OsError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()), what);
}

inline std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string narrow(const wchar_t* text, int size) {
    if (size <= 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace quorlen::platform::windows_text
