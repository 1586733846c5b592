// The operating-system seam of the device information snapshot: names, memory, disk, processors,
// small files, the search path and probe commands. `RunningDeviceSystem` holds the parts that
// every operating system shares; device_system_posix.cpp and device_system_win.cpp derive from
// it and add the figures that differ. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::platform {

struct OsNames {
    std::string system;  // Linux, Windows, Darwin, ...
    std::string node;    // network node name
    std::string release;
    std::string version;  // kernel or system version string
    std::string machine;  // x86_64, arm64, AMD64, ...
};

struct SizeFigures {
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> available;
};

class DeviceSystem {
public:
    virtual ~DeviceSystem() = default;
    virtual OsNames os_names() = 0;
    // Throws OsError (or another guarded kind) when the figures cannot be read.
    virtual SizeFigures memory() = 0;                                   // total, available
    virtual SizeFigures disk(const std::filesystem::path& folder) = 0;  // total, free to this user
    virtual std::optional<int> physical_cores() = 0;
    virtual std::optional<int> logical_cores() = 0;
    // Windows: the registry's processor name; elsewhere nothing.
    virtual std::optional<std::string> registry_cpu_name() = 0;
    // `uname -p` on Unix-like systems, PROCESSOR_IDENTIFIER on Windows ("" when unknown).
    virtual std::string processor_description() = 0;
    // A whole small file as text; nothing when it cannot be read.
    virtual std::optional<std::string> read_text(const std::filesystem::path& path) = 0;
    virtual std::optional<std::filesystem::path> find_executable(std::string_view name) = 0;
    // Trimmed standard output of a fixed argument list when it exits with 0 within 4 seconds.
    virtual std::optional<std::string> run(const std::vector<std::string>& argv) = 0;
    virtual std::filesystem::path current_folder() = 0;
    virtual bool exists(const std::filesystem::path& path) = 0;
    virtual std::int64_t unix_time() = 0;
};

// The running system (stateless; safe from any thread).
DeviceSystem& system_device();

class RunningDeviceSystem : public DeviceSystem {
public:
    std::optional<std::string> read_text(const std::filesystem::path& path) override;
    std::optional<std::filesystem::path> find_executable(std::string_view name) override;
    std::optional<std::string> run(const std::vector<std::string>& argv) override;
    std::filesystem::path current_folder() override;
    bool exists(const std::filesystem::path& path) override;
    std::int64_t unix_time() override;
};

}  // namespace quorlen::platform
