// The device information snapshot (schema 1) and its report to the gateway.
//
// `collect_device_info` measures the operating system, processor, memory, disk, graphics
// processors and a few developer tools. It never fails because a probe failed: the value becomes
// null (or the probe's fallback) and the probe's label goes into `probe_errors`. External probe
// commands run without a shell, bounded at 4 seconds each; the GPU and software probes run on two
// threads at once. Nothing is logged or written to disk.
//
// Both entry points block for up to about 16 seconds: call them off the event loop.
// `DeviceSystem` is the operating-system seam, so the logic can be tested with a fake.
#pragma once

#include "agent/identity.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::agent {

// The version of the runtime that executes the agent, as three dot-separated numbers (reported
// under the key `python` in the snapshot and in the heartbeat).
std::string runtime_version();

struct OsNames {
    std::string system;   // Linux, Windows, Darwin, ...
    std::string node;     // network node name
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
    virtual SizeFigures memory() = 0;                              // total, available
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

boost::json::object collect_device_info(std::optional<std::filesystem::path> workspace = std::nullopt);
boost::json::object collect_device_info(DeviceSystem& system, std::optional<std::filesystem::path> workspace);

// POST <gateway>/agent/<machine_id>/info. True when the gateway answers {"updated": true}.
// Throws HttpStatusError, TransportError, TimeoutError, or InvalidValue for a body that is not a
// JSON object.
bool report_device_info(const AgentConfig& identity, std::optional<std::filesystem::path> workspace = std::nullopt);

// The pure pieces, exposed for tests.
namespace device_parse {
// Up to `limit` characters (code points) of UTF-8 text, undecodable bytes replaced by U+FFFD.
std::string text(std::string_view raw, std::size_t limit = 256);
boost::json::array nvidia_smi_items(std::string_view output);
std::vector<std::string> lspci_names(std::string_view output);
std::vector<std::string> cim_names(std::string_view output);
// The first `model name` / `hardware` line: its value (nothing when empty); outer nothing when
// no such line.
std::optional<std::optional<std::string>> cpuinfo_model(std::string_view cpuinfo);
std::optional<std::string> os_release_pretty_name(std::string_view os_release);
// shlex-style split; nothing for unbalanced quotes.
std::optional<std::vector<std::string>> shell_split(std::string_view line);
}  // namespace device_parse

}  // namespace quorlen::agent
