// Windows: Toolhelp for the process list; each command line read from the process through
// NtQueryInformationProcess (ProcessCommandLineInformation) and split by CommandLineToArgvW.
#include "platform/process_list.hpp"

#include "base/errors.hpp"
#include "platform/run_command_rules.hpp"
#include "platform/windows_text.hpp"

#include <string>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: the other Win32 headers rely on its types.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

namespace quorlen::platform {
namespace {

using windows_text::narrow;
using windows_text::throw_last_error;
using windows_text::widen;

struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

struct CommandLineBuffer {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
};

using QueryInformation = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kProcessCommandLineInformation = 60;

std::optional<std::vector<std::string>> command_line_of(DWORD pid) {
    static const auto query = reinterpret_cast<QueryInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr) return std::nullopt;
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.h == nullptr) return std::nullopt;
    ULONG size = 0;
    query(process.h, kProcessCommandLineInformation, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::string storage(size, '\0');
    if (query(process.h, kProcessCommandLineInformation, storage.data(), size, &size) < 0) return std::nullopt;
    const auto* text = reinterpret_cast<const CommandLineBuffer*>(storage.data());
    if (text->buffer == nullptr || text->length == 0) return std::nullopt;
    const std::wstring line(text->buffer, text->length / sizeof(wchar_t));
    int count = 0;
    LPWSTR* parts = ::CommandLineToArgvW(line.c_str(), &count);
    if (parts == nullptr) return std::nullopt;
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(parts[i], static_cast<int>(::lstrlenW(parts[i]))));
    ::LocalFree(parts);
    return args;
}

}  // namespace

std::vector<ProcessCommandLine> list_process_command_lines() {
    std::vector<ProcessCommandLine> found;
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.h == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.h, &entry); more; more = ::Process32NextW(snapshot.h, &entry)) {
        if (entry.th32ProcessID == 0) continue;
        if (auto args = command_line_of(entry.th32ProcessID)) {
            found.push_back(ProcessCommandLine{static_cast<pid_type>(entry.th32ProcessID), std::move(*args)});
        }
    }
    return found;
}

std::optional<pid_type> parent_process(pid_type pid) {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.h == INVALID_HANDLE_VALUE) return std::nullopt;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.h, &entry); more; more = ::Process32NextW(snapshot.h, &entry)) {
        if (static_cast<pid_type>(entry.th32ProcessID) == pid) return static_cast<pid_type>(entry.th32ParentProcessID);
    }
    return std::nullopt;
}

std::optional<std::string> process_incarnation(pid_type pid) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (process.h == nullptr) return std::nullopt;
    DWORD code = 0;
    if (::GetExitCodeProcess(process.h, &code) && code != STILL_ACTIVE) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process.h, &created, &exited, &kernel, &user)) return std::nullopt;
    return std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

bool request_termination(pid_type pid) { return force_kill(pid); }

bool force_kill(pid_type pid) {
    Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    return process.h != nullptr && ::TerminateProcess(process.h, 1) != 0;
}

pid_type start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    return start_detached_logged(argv, cwd, {});
}

pid_type start_detached_logged(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                               const std::filesystem::path& output) {
    std::wstring line = widen(windows_rules::command_line(argv));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
    if (null.h == INVALID_HANDLE_VALUE) throw_last_error("NUL");
    Handle log(INVALID_HANDLE_VALUE);
    if (!output.empty()) {
        log.h = ::CreateFileW(output.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log.h == INVALID_HANDLE_VALUE) throw_last_error(output.string());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null.h;
    startup.hStdOutput = output.empty() ? null.h : log.h;
    startup.hStdError = output.empty() ? null.h : log.h;
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    const std::wstring program = widen(argv.at(0));
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, cwd.wstring().c_str(),
                          &startup, &info)) {
        throw_last_error(argv.at(0));
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<pid_type>(info.dwProcessId);
}

}  // namespace quorlen::platform
