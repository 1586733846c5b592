// The device figures of Unix-like systems.
#include "platform/device_system.hpp"

#include "base/errors.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

namespace quorlen::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::int64_t> meminfo_kib(const std::string& meminfo, std::string_view key) {
    std::istringstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            char* end = nullptr;
            const long long kib = std::strtoll(line.c_str() + key.size() + 1, &end, 10);
            if (end == line.c_str() + key.size() + 1 || kib < 0) throw InvalidValue("unreadable memory figure");
            return static_cast<std::int64_t>(kib) * 1024;
        }
    }
    return std::nullopt;
}

class PosixDeviceSystem final : public RunningDeviceSystem {
public:
    OsNames os_names() override {
        struct utsname u {};
        if (::uname(&u) != 0) throw_errno();
        return OsNames{u.sysname, u.nodename, u.release, u.version, u.machine};
    }

    SizeFigures memory() override {
        if (auto meminfo = read_text("/proc/meminfo")) {
            auto total = meminfo_kib(*meminfo, "MemTotal");
            auto available = meminfo_kib(*meminfo, "MemAvailable");
            if (!total || !available) throw InvalidValue("memory figures missing");
            return {total, available};
        }
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGESIZE);
        if (pages < 0 || page_size < 0) throw_errno();
        SizeFigures figures{static_cast<std::int64_t>(pages) * page_size, std::nullopt};
#ifdef _SC_AVPHYS_PAGES
        if (const long free_pages = ::sysconf(_SC_AVPHYS_PAGES); free_pages >= 0) {
            figures.available = static_cast<std::int64_t>(free_pages) * page_size;
        }
#endif
        return figures;
    }

    SizeFigures disk(const fs::path& folder) override {
        struct statvfs s {};
        if (::statvfs(folder.c_str(), &s) != 0) throw_errno(folder.string());
        return {static_cast<std::int64_t>(s.f_blocks) * static_cast<std::int64_t>(s.f_frsize),
                static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize)};
    }

    std::optional<int> physical_cores() override {
        // Distinct sets of hardware threads that share one core.
        std::set<std::string> cores;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("cpu") || name.size() == 3 ||
                name.find_first_not_of("0123456789", 3) != std::string::npos) {
                continue;
            }
            auto siblings = read_text(entry.path() / "topology/core_cpus_list");
            if (!siblings) siblings = read_text(entry.path() / "topology/thread_siblings_list");
            if (siblings) cores.insert(*siblings);
        }
        if (!cores.empty()) return static_cast<int>(cores.size());
        // Fallback: distinct (physical id, core id) pairs.
        auto cpuinfo = read_text("/proc/cpuinfo");
        if (!cpuinfo) return std::nullopt;
        std::set<std::pair<std::string, std::string>> pairs;
        std::istringstream in(*cpuinfo);
        std::string line, physical;
        while (std::getline(in, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string key = line.substr(0, colon);
            key.erase(key.find_last_not_of(" \t") + 1);
            const std::string value = line.substr(colon + 1);
            if (key == "physical id") physical = value;
            if (key == "core id") pairs.emplace(physical, value);
        }
        if (pairs.empty()) return std::nullopt;
        return static_cast<int>(pairs.size());
    }

    std::optional<int> logical_cores() override {
        const long n = ::sysconf(_SC_NPROCESSORS_CONF);
        if (n < 1) return std::nullopt;
        return static_cast<int>(n);
    }

    std::optional<std::string> registry_cpu_name() override { return std::nullopt; }

    std::string processor_description() override {
        auto out = run({"uname", "-p"});
        if (!out || *out == "unknown") return {};
        return *out;
    }
};

}  // namespace

DeviceSystem& system_device() {
    static PosixDeviceSystem system;
    return system;
}

}  // namespace quorlen::platform
