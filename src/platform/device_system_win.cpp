// The device figures of Windows: names and versions from the kernel's own version
// record (GetVersionEx answers what the program's manifest claims, not what runs), memory from
// GlobalMemoryStatusEx, disk from GetDiskFreeSpaceExW, cores from the processor relations, the
// processor name from the registry.
#include "platform/device_system.hpp"

#include "base/errors.hpp"

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quorlen::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_last_error(const std::string& what = {}) {
    throw OsError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()), what);
}

std::string utf8(std::wstring_view text) {
    const std::u8string bytes = fs::path(text).u8string();
    return std::string(bytes.begin(), bytes.end());
}

std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

// The release as Windows names it: 7, 8, 8.1, 10, 11 (Windows 11 still reports 10.0).
std::string release_name(DWORD major, DWORD minor, DWORD build) {
    if (major == 6 && minor == 1) return "7";
    if (major == 6 && minor == 2) return "8";
    if (major == 6 && minor == 3) return "8.1";
    if (major == 10 && minor == 0) return build >= 22000 ? "11" : "10";
    return std::to_string(major);
}

std::string architecture(WORD processor) {
    switch (processor) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        case PROCESSOR_ARCHITECTURE_ARM: return "ARM";
        case PROCESSOR_ARCHITECTURE_IA64: return "IA64";
        default: return {};
    }
}

// RtlGetVersion: the version of the running kernel, whatever the manifest says.
std::optional<RTL_OSVERSIONINFOW> kernel_version() {
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::nullopt;
    auto* get_version =
        reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version == nullptr || get_version(&info) != 0) return std::nullopt;
    return info;
}

class WindowsDeviceSystem final : public RunningDeviceSystem {
public:
    OsNames os_names() override {
        OsNames names;
        names.system = "Windows";
        wchar_t host[256];
        DWORD size = sizeof host / sizeof host[0];
        if (::GetComputerNameExW(ComputerNamePhysicalDnsHostname, host, &size)) names.node = utf8({host, size});
        if (const auto v = kernel_version()) {
            names.release = release_name(v->dwMajorVersion, v->dwMinorVersion, v->dwBuildNumber);
            names.version = std::to_string(v->dwMajorVersion) + "." + std::to_string(v->dwMinorVersion) + "." +
                            std::to_string(v->dwBuildNumber);
        }
        SYSTEM_INFO system{};
        ::GetNativeSystemInfo(&system);
        names.machine = architecture(system.wProcessorArchitecture);
        return names;
    }

    SizeFigures memory() override {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        if (!::GlobalMemoryStatusEx(&status)) throw_last_error();
        return {static_cast<std::int64_t>(status.ullTotalPhys), static_cast<std::int64_t>(status.ullAvailPhys)};
    }

    SizeFigures disk(const fs::path& folder) override {
        ULARGE_INTEGER free_to_caller{}, total{};
        if (!::GetDiskFreeSpaceExW(folder.wstring().c_str(), &free_to_caller, &total, nullptr)) {
            throw_last_error(folder.string());
        }
        return {static_cast<std::int64_t>(total.QuadPart), static_cast<std::int64_t>(free_to_caller.QuadPart)};
    }

    std::optional<int> physical_cores() override {
        DWORD length = 0;
        ::GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return std::nullopt;
        std::vector<unsigned char> buffer(length);
        auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
        if (!::GetLogicalProcessorInformationEx(RelationProcessorCore, first, &length)) return std::nullopt;
        int cores = 0;
        for (DWORD offset = 0; offset < length;) {
            const auto* entry =
                reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
            if (entry->Size == 0) break;
            if (entry->Relationship == RelationProcessorCore) ++cores;
            offset += entry->Size;
        }
        if (cores == 0) return std::nullopt;
        return cores;
    }

    std::optional<int> logical_cores() override {
        const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        if (n == 0) return std::nullopt;
        return static_cast<int>(n);
    }

    std::optional<std::string> registry_cpu_name() override {
        constexpr const wchar_t* key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
        constexpr const wchar_t* value = L"ProcessorNameString";
        DWORD bytes = 0;
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
            bytes == 0) {
            return std::nullopt;
        }
        std::wstring name(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, name.data(), &bytes) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        name.resize(wcsnlen(name.c_str(), name.size()));
        std::string text = trimmed(utf8(name));
        if (text.empty()) return std::nullopt;
        return text;
    }

    std::string processor_description() override {
        // An ASCII description such as "Intel64 Family 6 Model 154 Stepping 3, GenuineIntel".
        const char* identifier = std::getenv("PROCESSOR_IDENTIFIER");
        return identifier != nullptr ? trimmed(identifier) : std::string();
    }
};

}  // namespace

DeviceSystem& system_device() {
    static WindowsDeviceSystem system;
    return system;
}

}  // namespace quorlen::platform
