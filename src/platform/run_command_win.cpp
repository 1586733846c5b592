// Short probe commands on Windows: CreateProcessW without a console window, standard output on an
// anonymous pipe, standard input and error on NUL, the child in a job so that a time-out ends
// whatever it started, and the output read by polling so that no read can outlast the limit.
#include "platform/run_command.hpp"

#include "platform/run_command_rules.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quorlen::platform {
namespace {

using steady = std::chrono::steady_clock;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* out() {
        reset();
        return &h_;
    }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_ != nullptr) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string environment(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
    if (written == 0 || written >= size) return {};
    value.resize(written);
    return narrow(value);
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

DWORD remaining_ms(steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left > 0 ? static_cast<DWORD>(std::min<long long>(left, 0x7fffffff)) : 0;
}

// The child inherits exactly these handles (its standard handles), never another thread's pipe
// that happens to be inheritable at the same moment; such a stray copy would keep our pipe open
// until that other child ends.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        initialised_ = true;
        ok_ = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                          handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    ~InheritList() {
        if (initialised_) ::DeleteProcThreadAttributeList(list());
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
    bool ok_ = false;
};

}  // namespace

CommandOutput run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::size_t max_output) {
    CommandOutput result;
    if (argv.empty()) return result;
    const auto deadline = steady::now() + limit;

    // Resolved here rather than by CreateProcessW, whose own search looks in the current folder
    // first.
    const auto program = find_executable(argv[0]);
    if (!program) return result;
    std::vector<std::string> args = argv;
    args[0] = narrow(program->wstring());
    std::wstring application = program->wstring();
    std::wstring line;
    if (windows_rules::is_batch_file(args[0])) {
        // A batch file runs through the command interpreter, which is asked for explicitly.
        std::wstring cmd_exe(MAX_PATH, L'\0');
        const UINT n = ::GetSystemDirectoryW(cmd_exe.data(), MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return result;
        cmd_exe.resize(n);
        cmd_exe += L"\\cmd.exe";
        const auto batch = windows_rules::batch_command_line(narrow(cmd_exe), args);
        if (!batch) return result;
        application = cmd_exe;
        line = widen(*batch);
    } else {
        try {
            line = widen(windows_rules::command_line(args));
        } catch (const std::exception&) {
            return result;  // not expressible as a command line: not started
        }
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end, write_end;
    if (!::CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return result;
    if (!::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return result;
    Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) return result;

    InheritList inherit({null_device.get(), write_end.get()});
    if (!inherit.ok()) return result;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = inherit.list();

    // Suspended until it is in the job, so nothing it starts can escape the time-out.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &info)) {
        return result;
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    // Our copies of the child's ends go now, so the pipe reports its end once the child's
    // side (and that of anything it started) is closed.
    write_end.reset();
    null_device.reset();

    // Without a job (for example when nesting is refused) a time-out still ends the process.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
    ::ResumeThread(thread.get());
    thread.reset();
    result.started = true;

    char buffer[8192];
    bool open = true;
    while (open && steady::now() < deadline) {
        DWORD available = 0;
        if (!::PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr)) {
            open = false;  // ERROR_BROKEN_PIPE: every writer has closed it
            break;
        }
        if (available == 0) {
            ::Sleep(5);
            continue;
        }
        DWORD n = 0;
        if (!::ReadFile(read_end.get(), buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) {
            open = false;
            break;
        }
        if (result.output.size() < max_output) {
            result.output.append(buffer, std::min<std::size_t>(n, max_output - result.output.size()));
        }
    }

    if (!open && ::WaitForSingleObject(process.get(), remaining_ms(deadline)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (::GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
        return result;
    }
    result.timed_out = true;
    if (job) ::TerminateJobObject(job.get(), 1);
    ::TerminateProcess(process.get(), 1);
    // Termination is asynchronous; a short bounded wait lets the process go before its handle does.
    ::WaitForSingleObject(process.get(), 5000);
    return result;
}

std::optional<std::filesystem::path> find_executable(std::string_view name) {
    for (const auto& candidate :
         windows_rules::executable_candidates(name, environment(L"PATH"), environment(L"PATHEXT"))) {
        const std::wstring wide = widen(candidate);
        if (!wide.empty() && is_file(wide)) return std::filesystem::path(wide);
    }
    return std::nullopt;
}

}  // namespace quorlen::platform
