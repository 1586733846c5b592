#include "platform/file_acl.hpp"

#include "base/errors.hpp"
#include "platform/run_command.hpp"

#include <windows.h>

#include <vector>

namespace quorlen::platform {
namespace {

constexpr auto kCommandLimit = std::chrono::seconds(30);

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// whoami names the user; icacls drops inherited entries and grants that user alone full control.
class WindowsFileAcl final : public FileAcl {
public:
    bool restrict_to_current_user(const std::filesystem::path& path) override {
        const auto who = run_command({"whoami"}, kCommandLimit);
        const std::string user = trimmed(who.output);
        if (who.exit_code != 0 || user.empty()) return false;
        const auto icacls =
            run_command({"icacls", path.string(), "/inheritance:r", "/grant:r", user + ":F"}, kCommandLimit);
        return icacls.exit_code == 0;
    }
};

[[noreturn]] void throw_last_error(const std::filesystem::path& path) {
    throw OsError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()), path.string());
}

}  // namespace

void create_private_directories(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (auto p = std::filesystem::absolute(folder); !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw_last_error(*it);
    }
}

void write_new_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // CREATE_NEW fails on anything present; FILE_FLAG_OPEN_REPARSE_POINT keeps links from being followed.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_last_error(path);
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && ::FlushFileBuffers(file);
    const DWORD error = ok ? 0 : ::GetLastError();
    ::CloseHandle(file);
    if (!ok) {
        ::DeleteFileW(path.c_str());
        throw OsError(std::error_code(static_cast<int>(error), std::system_category()), path.string());
    }
}

std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t limit) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the attribute check then refuses.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw OsError(std::error_code(static_cast<int>(error), std::system_category()), path.string());
    }
    struct Closer {
        HANDLE file;
        ~Closer() { ::CloseHandle(file); }
    } closer{file};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) throw_last_error(path);
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        ::GetFileType(file) != FILE_TYPE_DISK || info.nFileSizeHigh != 0 || info.nFileSizeLow > limit)
        return std::nullopt;
    std::string bytes(info.nFileSizeLow, '\0');
    DWORD read = 0;
    if (!bytes.empty() && !::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        throw_last_error(path);
    bytes.resize(read);
    return bytes;
}

FileAcl& system_file_acl() {
    static WindowsFileAcl acl;
    return acl;
}

}  // namespace quorlen::platform
