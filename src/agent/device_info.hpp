// The device information snapshot (schema 1) and its report to the gateway.
//
// `collect_device_info` measures the operating system, processor, memory, disk, graphics
// processors and a few developer tools. It never fails because a probe failed: the value becomes
// null (or the probe's fallback) and the probe's label goes into `probe_errors`. External probe
// commands run without a shell, bounded at 4 seconds each; the GPU and software probes run on two
// threads at once. Nothing is logged or written to disk.
//
// Both entry points block for up to about 16 seconds: call them off the event loop.
// `DeviceSystem` (platform/device_system.hpp) is the operating-system seam, so the logic can be
// tested with a fake.
#pragma once

#include "agent/identity.hpp"
#include "platform/device_system.hpp"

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

// The operating-system seam and its figures live in the platform layer.
using platform::DeviceSystem;
using platform::OsNames;
using platform::SizeFigures;
using platform::system_device;

boost::json::object collect_device_info(std::optional<std::filesystem::path> workspace = std::nullopt);
boost::json::object collect_device_info(DeviceSystem& system, std::optional<std::filesystem::path> workspace);

// POST <gateway>/agent/<machine_id>/info. True when the gateway answers {"updated": true}.
// Throws HttpStatusError, TransportError, TimeoutError, or InvalidValue for a body that is not a
// JSON object.
bool report_device_info(const AgentConfig& identity, std::optional<std::filesystem::path> workspace = std::nullopt);

// The pure pieces, exposed for tests.
namespace device_parse {
// Up to `limit` characters (code points) of the text repaired as base/utf8 does (an ill-formed
// subpart becomes one U+FFFD and counts as one character).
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
