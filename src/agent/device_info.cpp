#include "agent/device_info.hpp"

#include "base/errors.hpp"
#include "platform/http_client.hpp"

#include <algorithm>
#include <future>
#include <set>
#include <system_error>

namespace quorlen::agent {
namespace bj = boost::json;
namespace fs = std::filesystem;
using device_parse::text;

namespace {

// Runs a guarded probe step: the failures a probe may meet become its label and the fallback;
// anything else propagates.
template <class F, class T>
auto guarded(std::set<std::string>& failed, std::string_view label, F step, T fallback) -> decltype(step()) {
    try {
        return step();
    } catch (const std::system_error&) {
    } catch (const InvalidValue&) {
    } catch (const InvalidArgument&) {
    } catch (const OperationError&) {
    } catch (const FileNotFound&) {}
    failed.emplace(label);
    return fallback;
}

bj::value size_value(const std::optional<std::int64_t>& v) { return v ? bj::value(*v) : bj::value(nullptr); }
bj::value text_value(const std::optional<std::string>& v) { return v ? bj::value(text(*v)) : bj::value(nullptr); }

bj::object gpu_result(std::string_view source, const bj::array& items) {
    return bj::object{{"status", items.empty() ? "unknown" : "detected"}, {"source", source}, {"items", items}};
}

bj::object gpu_probe(DeviceSystem& system, const std::string& os) {
    if (auto smi = system.find_executable("nvidia-smi")) {
        auto out = system.run(
            {smi->string(), "--query-gpu=name,memory.total,driver_version", "--format=csv,noheader,nounits"});
        if (out) {
            auto items = device_parse::nvidia_smi_items(*out);
            if (!items.empty()) return gpu_result("nvidia-smi", items);
        }
    }
    std::string source = "unavailable";
    std::vector<std::string> names;
    if (os == "Linux") {
        if (auto lspci = system.find_executable("lspci")) {
            source = "lspci";
            if (auto out = system.run({lspci->string(), "-mm"})) names = device_parse::lspci_names(*out);
        }
    } else if (os == "Windows") {
        if (auto powershell = system.find_executable("powershell")) {
            source = "windows-cim";
            auto out = system.run({powershell->string(), "-NoProfile", "-NonInteractive", "-Command",
                                   "[Console]::OutputEncoding=[Text.UTF8Encoding]::new(); Get-CimInstance "
                                   "Win32_VideoController | Select-Object -ExpandProperty Name | ConvertTo-Json "
                                   "-Compress"});
            names = device_parse::cim_names(out.value_or(""));
        }
    }
    bj::array items;
    for (const auto& name : names) {
        items.push_back(
            bj::object{{"vendor", nullptr}, {"name", name}, {"vram_bytes", nullptr}, {"driver_version", nullptr}});
    }
    return gpu_result(source, items);
}

bj::object software_probe(DeviceSystem& system) {
    bj::object software;
    software["python"] = bj::object{{"detected", true}, {"version", runtime_version()}};
    for (const std::string tool : {"docker", "podman", "node", "git", "ollama", "pwsh", "bash"}) {
        auto found = system.find_executable(tool);
        bj::value version = nullptr;
        if (found && (tool == "git" || tool == "node" || tool == "docker" || tool == "podman")) {
            if (auto out = system.run({found->string(), "--version"})) {
                version = text(std::string_view(*out).substr(0, out->find('\n')));
            }
        }
        software[tool] = bj::object{{"detected", found.has_value()}, {"version", std::move(version)}};
    }
    return software;
}

std::optional<std::string> cpu_model(DeviceSystem& system, const std::string& os) {
    if (os == "Linux") {
        if (auto cpuinfo = system.read_text("/proc/cpuinfo")) {
            if (auto model = device_parse::cpuinfo_model(*cpuinfo)) return *model;
        }
    }
    if (auto name = system.registry_cpu_name()) return text(*name);
    const std::string description = system.processor_description();
    if (description.empty()) return std::nullopt;
    return text(description);
}

fs::path measured_folder(DeviceSystem& system, const std::optional<fs::path>& workspace) {
    fs::path folder = workspace ? *workspace : system.current_folder();
    if (folder.is_relative()) folder = system.current_folder() / folder;
    folder = folder.lexically_normal();
    while (!system.exists(folder) && folder.has_parent_path() && folder.parent_path() != folder) {
        folder = folder.parent_path();
    }
    return folder;
}

}  // namespace

std::string runtime_version() {
#if defined(__clang__)
    return std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
           std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    return std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    return std::to_string(_MSC_VER / 100) + "." + std::to_string(_MSC_VER % 100) + "." +
           std::to_string(_MSC_FULL_VER % 100000);
#else
    return "0.0.0";
#endif
}

bj::object collect_device_info(std::optional<fs::path> workspace) {
    return collect_device_info(system_device(), std::move(workspace));
}

bj::object collect_device_info(DeviceSystem& system, std::optional<fs::path> workspace) {
    std::set<std::string> failed;
    const OsNames names = system.os_names();
    std::string version = names.version;
    if (names.system == "Linux") {
        version = guarded(
            failed, "os",
            [&]() -> std::string {
                auto file = system.read_text("/etc/os-release");
                if (!file) file = system.read_text("/usr/lib/os-release");
                if (!file) throw OsError(ENOENT, "/etc/os-release");
                return device_parse::os_release_pretty_name(*file).value_or(names.version);
            },
            names.version);
    }

    const fs::path folder = measured_folder(system, workspace);
    const SizeFigures memory = guarded(
        failed, "memory", [&] { return system.memory(); }, SizeFigures{});
    const SizeFigures disk = guarded(
        failed, "disk", [&] { return system.disk(folder); }, SizeFigures{});

    // The two slow probes run at once; each waits at most for its own commands.
    auto gpus_future = std::async(std::launch::async, [&] { return gpu_probe(system, names.system); });
    auto software_future = std::async(std::launch::async, [&] { return software_probe(system); });
    const bj::object gpus = guarded(
        failed, "gpu", [&] { return gpus_future.get(); },
        bj::object{{"status", "unknown"}, {"source", "unavailable"}, {"items", bj::array{}}});
    const bj::object software = guarded(
        failed, "software", [&] { return software_future.get(); }, bj::object{});

    bj::object info;
    info["schema_version"] = 1;
    info["captured_at"] = system.unix_time();
    info["hostname"] = text(names.node);
    info["os"] = bj::object{{"system", text(names.system)},
                            {"release", text(names.release)},
                            {"version", text(version)},
                            {"architecture", text(names.machine)}};
    const auto model = guarded(
        failed, "cpu_model", [&] { return cpu_model(system, names.system); }, std::optional<std::string>{});
    const auto physical = guarded(
        failed, "cpu", [&] { return system.physical_cores(); }, std::optional<int>{});
    const auto logical = guarded(
        failed, "cpu", [&] { return system.logical_cores(); }, std::optional<int>{});
    info["cpu"] = bj::object{{"model", text_value(model)},
                             {"physical_cores", physical ? bj::value(*physical) : bj::value(nullptr)},
                             {"logical_cores", logical ? bj::value(*logical) : bj::value(nullptr)}};
    info["memory"] =
        bj::object{{"total_bytes", size_value(memory.total)}, {"available_bytes", size_value(memory.available)}};
    info["disk"] = bj::object{{"scope", "agent_working_directory"},
                              {"total_bytes", size_value(disk.total)},
                              {"free_bytes", size_value(disk.available)}};
    info["gpus"] = gpus;
    info["software"] = software;
    info["capabilities"] = bj::object{{"desktop_adapter", names.system == "Windows" ? "windows" : "unsupported"},
                                      {"desktop_session", "not_checked"},
                                      {"docker_daemon", "not_checked"},
                                      {"cuda_runtime", "not_checked"}};
    bj::array labels;
    for (const auto& label : failed) labels.emplace_back(label);
    info["probe_errors"] = std::move(labels);
    return info;
}

bool report_device_info(const AgentConfig& identity, std::optional<fs::path> workspace) {
    http::Request request;
    request.method = "POST";
    request.url = identity.gateway() + "/agent/" + identity.machine_id() + "/info";
    request.bearer = identity.token();
    request.timeouts = http::Timeouts::exchange(std::chrono::seconds(15));
    http::set_json_body(request, bj::object{{"device_info", collect_device_info(std::move(workspace))}});
    const bj::value answer = http::perform(request).json();
    if (!answer.is_object()) throw InvalidValue("The gateway's answer is not a JSON object");
    const auto* updated = answer.get_object().if_contains("updated");
    return updated != nullptr && updated->is_bool() && updated->get_bool();
}

}  // namespace quorlen::agent
