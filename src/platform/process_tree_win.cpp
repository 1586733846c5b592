// The process table of Windows: parent relations from a Toolhelp snapshot, creation times and
// termination through process handles.
#include "platform/process_tree.hpp"

#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: the other Win32 headers rely on its types.
#include <windows.h>

#include <tlhelp32.h>

namespace quorlen::platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr unsigned long long kEpochOffset = 116444736000000000ULL;

class WinTable final : public ProcessTable {
public:
    std::optional<double> creation_time(pid_type pid) override {
        HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
        if (!h) return std::nullopt;
        FILETIME created{}, exited{}, kernel{}, user{};
        DWORD code = 0;
        const bool alive = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
        const bool ok = ::GetProcessTimes(h, &created, &exited, &kernel, &user);
        ::CloseHandle(h);
        if (!ok || !alive) return std::nullopt;
        const unsigned long long ticks =
            (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        return static_cast<double>(ticks - kEpochOffset) / 1e7;
    }

    std::optional<std::vector<pid_type>> children(pid_type pid) override {
        // A parent id may name a process that ended and whose id was reused; a real child was
        // created after its parent.
        const auto parent_created = creation_time(pid);
        if (!parent_created) return std::nullopt;
        HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
        std::vector<pid_type> kids;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snap, &entry); more; more = ::Process32NextW(snap, &entry)) {
            if (entry.th32ParentProcessID != static_cast<DWORD>(pid) ||
                entry.th32ProcessID == static_cast<DWORD>(pid)) {
                continue;
            }
            const auto created = creation_time(entry.th32ProcessID);
            if (created && *created >= *parent_created) kids.push_back(entry.th32ProcessID);
        }
        ::CloseHandle(snap);
        return kids;
    }

    bool kill(pid_type pid) override {
        HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        if (!h) return false;
        const bool ok = ::TerminateProcess(h, 1) != 0;
        ::CloseHandle(h);
        return ok;
    }

    void wait_gone(const std::vector<pid_type>& pids, std::chrono::milliseconds limit) override {
        std::vector<HANDLE> handles;
        for (pid_type pid : pids) {
            if (HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) handles.push_back(h);
        }
        const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(limit.count());
        for (std::size_t at = 0; at < handles.size(); at += MAXIMUM_WAIT_OBJECTS) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) break;
            const auto count = static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - at));
            ::WaitForMultipleObjects(count, handles.data() + at, TRUE, static_cast<DWORD>(deadline - now));
        }
        for (HANDLE h : handles) ::CloseHandle(h);
    }
};

}  // namespace

ProcessTable& system_process_table() {
    static WinTable table;
    return table;
}

bool tree_kill_uses_observed() { return true; }

}  // namespace quorlen::platform
