// Windows child processes: CreateProcessW with the output on two overlapped named pipes (which
// the loop's I/O completion port reads), an optional job that ends every process in it when it is
// closed, and the exit awaited on the process handle.
#include "platform/process.hpp"

#include "base/errors.hpp"
#include "platform/windows_text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <stdexcept>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quorlen::platform {

namespace asio = boost::asio;

struct ChildProcess::Impl {
    asio::any_io_executor loop;
    DWORD pid = 0;
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    std::optional<asio::windows::object_handle> exit_handle;  // owns a duplicate of `process`
    std::optional<asio::readable_pipe> out;
    std::optional<asio::readable_pipe> err;
    std::optional<ExitStatus> status;
};

namespace {

using windows_text::throw_last_error;
using windows_text::widen;

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (h_ && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// An output pipe: the read end overlapped for the completion port, the write end inheritable.
void make_pipe(Handle& read_end, Handle& write_end) {
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\quorlen-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial++) + L"-" + std::to_wstring(::GetTickCount64());
    read_end.reset(
        ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
    if (read_end.get() == INVALID_HANDLE_VALUE) throw_last_error();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    write_end.reset(
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (write_end.get() == INVALID_HANDLE_VALUE) throw_last_error();
}

// One of our standard handles, made inheritable; null when there is none.
HANDLE inheritable_standard(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    return ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ? h : nullptr;
}

// The kill-on-close job for a started process; none when any step fails (the process then runs
// without one).
HANDLE create_kill_job(DWORD pid) {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
        ::CloseHandle(job);
        return nullptr;
    }
    HANDLE process =
        ::OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        ::CloseHandle(job);
        return nullptr;
    }
    const BOOL assigned = ::AssignProcessToJobObject(job, process);
    ::CloseHandle(process);
    if (!assigned) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const asio::any_io_executor& loop, const ProcessSpec& spec) {
    auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    bool nul = has_nul(spec.program) || (spec.cwd && spec.cwd->native().find(L'\0') != std::wstring::npos);
    for (const auto& a : spec.args) nul = nul || has_nul(a);
    if (nul) throw std::invalid_argument("embedded null byte");
    if (spec.cwd) {
        const DWORD attributes = ::GetFileAttributesW(spec.cwd->c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error(spec.cwd->string());
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            throw OsError(std::error_code(ERROR_DIRECTORY, std::system_category()), spec.cwd->string());
        }
    }

    Handle out_read, out_write, err_read, err_write;
    // Our own standard input may be a protocol stream (the stdio server's requests): a child that
    // read it would steal requests, so every child reads NUL instead.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (null_input.get() == INVALID_HANDLE_VALUE) throw_last_error("NUL");
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    std::vector<HANDLE> inherited{null_input.get()};
    if (spec.capture_output) {
        make_pipe(out_read, out_write);
        make_pipe(err_read, err_write);
        startup.StartupInfo.hStdOutput = out_write.get();
        startup.StartupInfo.hStdError = err_write.get();
        inherited.push_back(out_write.get());
        inherited.push_back(err_write.get());
    } else {
        // Uncaptured output goes where ours goes.
        startup.StartupInfo.hStdOutput = inheritable_standard(STD_OUTPUT_HANDLE);
        startup.StartupInfo.hStdError = inheritable_standard(STD_ERROR_HANDLE);
        for (HANDLE h : {startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
            if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
        }
    }
    // Only these standard handles reach the child, never the agent's other handles.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) throw_last_error();
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST l;
        ~ListGuard() { ::DeleteProcThreadAttributeList(l); }
    } guard{list};
    if (!inherited.empty()) {
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            throw_last_error();
        }
        startup.lpAttributeList = list;
    }

    std::wstring line;
    append_quoted(line, widen(spec.program));
    for (const auto& a : spec.args) append_quoted(line, widen(a));
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0);
    if (spec.new_session) flags |= CREATE_NEW_PROCESS_GROUP;
    if (spec.no_window) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags, nullptr,
                          spec.cwd ? spec.cwd->c_str() : nullptr, &startup.StartupInfo, &info)) {
        throw_last_error(spec.program);
    }
    ::CloseHandle(info.hThread);

    auto impl = std::make_unique<Impl>();
    impl->loop = loop;
    impl->pid = info.dwProcessId;
    impl->process = info.hProcess;
    std::unique_ptr<ChildProcess> child(new ChildProcess(std::move(impl)));
    Impl& self = *child->impl_;
    if (spec.capture_output) {
        out_write.reset();
        err_write.reset();
        self.out.emplace(loop, out_read.release());
        self.err.emplace(loop, err_read.release());
    }
    HANDLE waitable = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), self.process, ::GetCurrentProcess(), &waitable, SYNCHRONIZE, FALSE,
                          0)) {
        self.exit_handle.emplace(loop, waitable);
    }
    if (spec.kill_job) self.job = create_kill_job(self.pid);
    return child;
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    if (!impl_->status) {
        ::TerminateProcess(impl_->process, 1);
        ::WaitForSingleObject(impl_->process, 5000);
    }
    close_job();
    ::CloseHandle(impl_->process);
}

pid_type ChildProcess::pid() const { return impl_->pid; }

asio::readable_pipe* ChildProcess::stdout_pipe() { return impl_->out ? &*impl_->out : nullptr; }
asio::readable_pipe* ChildProcess::stderr_pipe() { return impl_->err ? &*impl_->err : nullptr; }

bool ChildProcess::poll_exit() {
    if (!impl_->status && ::WaitForSingleObject(impl_->process, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(impl_->process, &code);
        impl_->status = ExitStatus{static_cast<int>(code), std::nullopt};
    }
    return impl_->status.has_value();
}

std::optional<ExitStatus> ChildProcess::exit_status() const { return impl_->status; }

asio::awaitable<void> ChildProcess::wait_exit() {
    while (!poll_exit()) {
        if (!impl_->exit_handle) throw OsError(std::error_code(ERROR_INVALID_HANDLE, std::system_category()));
        auto [ec] = co_await impl_->exit_handle->async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    }
}

void ChildProcess::kill() noexcept {
    if (!impl_->status) ::TerminateProcess(impl_->process, 1);
}

void ChildProcess::kill_group() noexcept {}

void ChildProcess::close_job() noexcept {
    if (impl_->job) ::CloseHandle(std::exchange(impl_->job, nullptr));
}

bool ChildProcess::has_job() const { return impl_->job != nullptr; }

ProcessSpec shell_process_spec(const std::string& command) {
    ProcessSpec spec;
    spec.program = "powershell.exe";
    spec.args = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                 "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false); $OutputEncoding = "
                 "[Console]::OutputEncoding; " +
                     command};
    spec.new_session = true;
    spec.no_window = true;
    return spec;
}

pid_type current_pid() { return ::GetCurrentProcessId(); }

std::string executable_name(const std::string& base) { return base + ".exe"; }

std::string signal_name(int signal) { return std::to_string(signal); }

ExitStatus run_attached(const AttachedCommand& command) {
    // The environment block: NAME=value strings, each NUL-ended, and one more NUL at the end.
    std::wstring block;
    for (const auto& entry : command.env) {
        block += widen(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE null_out = INVALID_HANDLE_VALUE;
    if (command.discard_stdout) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        null_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                 0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = null_out;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    std::wstring line;
    append_quoted(line, command.program.wstring());
    for (const auto& a : command.args) append_quoted(line, widen(a));
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
    if (null_out != INVALID_HANDLE_VALUE) ::CloseHandle(null_out);
    if (!started) throw_last_error(command.program.string());
    ::CloseHandle(info.hThread);
    const DWORD wait = command.limit ? static_cast<DWORD>(command.limit->count()) : INFINITE;
    if (::WaitForSingleObject(info.hProcess, wait) != WAIT_OBJECT_0) {
        ::TerminateProcess(info.hProcess, 1);
        ::WaitForSingleObject(info.hProcess, 5000);
        ::CloseHandle(info.hProcess);
        throw TimeoutError(command.program.string() + " did not finish in time");
    }
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    ExitStatus status;
    status.code = static_cast<int>(code);
    return status;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return out;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        // Entries that start with '=' hold the shell's per-drive folders, not variables.
        if (*entry != L'=') out.push_back(windows_text::narrow(entry, static_cast<int>(std::wcslen(entry))));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

}  // namespace quorlen::platform
