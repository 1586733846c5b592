// The parts of the running system's DeviceSystem that every operating system shares: small files,
// the search path, probe commands, folders and the clock. device_info_posix.cpp and
// device_info_win.cpp derive from it and add the figures that differ. Stateless; any thread.
#pragma once

#include "agent/device_info.hpp"

namespace quorlen::agent {

class RunningDeviceSystem : public DeviceSystem {
public:
    std::optional<std::string> read_text(const std::filesystem::path& path) override;
    std::optional<std::filesystem::path> find_executable(std::string_view name) override;
    std::optional<std::string> run(const std::vector<std::string>& argv) override;
    std::filesystem::path current_folder() override;
    bool exists(const std::filesystem::path& path) override;
    std::int64_t unix_time() override;
};

}  // namespace quorlen::agent
