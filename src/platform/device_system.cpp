#include "platform/device_system.hpp"

#include "platform/run_command.hpp"

#include <ctime>
#include <fstream>
#include <sstream>

namespace quorlen::platform {
namespace fs = std::filesystem;

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(4);

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::string> RunningDeviceSystem::read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::optional<fs::path> RunningDeviceSystem::find_executable(std::string_view name) {
    return platform::find_executable(name);
}

std::optional<std::string> RunningDeviceSystem::run(const std::vector<std::string>& argv) {
    auto result = platform::run_command(argv, kProbeLimit);
    if (!result.started || result.timed_out || result.exit_code != 0) return std::nullopt;
    std::string_view out = result.output;
    while (!out.empty() && blank(out.front())) out.remove_prefix(1);
    while (!out.empty() && blank(out.back())) out.remove_suffix(1);
    return std::string(out);
}

fs::path RunningDeviceSystem::current_folder() { return fs::current_path(); }

bool RunningDeviceSystem::exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::int64_t RunningDeviceSystem::unix_time() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace quorlen::platform
