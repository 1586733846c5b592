#include "agent/device_info.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/run_command.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <map>
#include <set>

namespace quorlen::agent {
namespace {
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scripted system: tools on the "path", command outputs by program name, files by path.
struct FakeSystem : DeviceSystem {
    OsNames names{"Linux", "host-1", "6.1.0", "#1 SMP Debian", "x86_64"};
    std::map<std::string, std::string> files;
    std::map<std::string, std::optional<std::string>> tools;  // name -> output (nothing: it fails)
    std::set<std::string> existing = {"/", "/work"};
    bool memory_fails = false;
    bool disk_fails = false;
    fs::path disk_folder;

    OsNames os_names() override { return names; }
    SizeFigures memory() override {
        if (memory_fails) throw OsError(EACCES, "/proc/meminfo");
        return {16LL << 30, 8LL << 30};
    }
    SizeFigures disk(const fs::path& folder) override {
        disk_folder = folder;
        if (disk_fails) throw OsError(EIO, folder.string());
        return {100, 40};
    }
    std::optional<int> physical_cores() override { return 4; }
    std::optional<int> logical_cores() override { return 8; }
    std::optional<std::string> registry_cpu_name() override { return std::nullopt; }
    std::string processor_description() override { return "uname-processor"; }
    std::optional<std::string> read_text(const fs::path& path) override {
        auto it = files.find(path.string());
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::optional<fs::path> find_executable(std::string_view name) override {
        if (!tools.count(std::string(name))) return std::nullopt;
        return fs::path("/usr/bin") / name;
    }
    std::optional<std::string> run(const std::vector<std::string>& argv) override {
        return tools.at(fs::path(argv.at(0)).filename().string());
    }
    fs::path current_folder() override { return "/work"; }
    bool exists(const fs::path& path) override { return existing.count(path.string()) > 0; }
    std::int64_t unix_time() override { return 1700000000; }
};

TEST(DeviceInfo, SnapshotShapeAndFallbacks) {
    FakeSystem system;
    system.files["/usr/lib/os-release"] = "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    system.files["/proc/cpuinfo"] = "processor\t: 0\nmodel name\t: Example CPU @ 3.0GHz\n";
    system.tools = {{"git", "git version 2.39.2\nextra"}, {"bash", "ignored"}, {"node", std::nullopt}};
    const auto info = collect_device_info(system, fs::path("/work/projects/new/deeper"));

    std::vector<std::string> keys;
    for (const auto& kv : info) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "captured_at", "hostname", "os", "cpu", "memory",
                                              "disk", "gpus", "software", "capabilities", "probe_errors"}));
    EXPECT_EQ(info.at("captured_at"), 1700000000);
    EXPECT_EQ(info.at("os"), (bj::object{{"system", "Linux"},
                                         {"release", "6.1.0"},
                                         {"version", "Debian GNU/Linux 12 (bookworm)"},
                                         {"architecture", "x86_64"}}));
    EXPECT_EQ(info.at("cpu"),
              (bj::object{{"model", "Example CPU @ 3.0GHz"}, {"physical_cores", 4}, {"logical_cores", 8}}));
    EXPECT_EQ(system.disk_folder, fs::path("/work"));  // nearest existing ancestor
    EXPECT_EQ(info.at("disk"),
              (bj::object{{"scope", "agent_working_directory"}, {"total_bytes", 100}, {"free_bytes", 40}}));
    EXPECT_EQ(info.at("gpus"), (bj::object{{"status", "unknown"}, {"source", "unavailable"}, {"items", bj::array{}}}));
    const auto& software = info.at("software").as_object();
    std::vector<std::string> tools;
    for (const auto& kv : software) tools.emplace_back(kv.key());
    EXPECT_EQ(tools, (std::vector<std::string>{"python", "docker", "podman", "node", "git", "ollama", "pwsh", "bash"}));
    EXPECT_EQ(software.at("python"), (bj::object{{"detected", true}, {"version", runtime_version()}}));
    EXPECT_EQ(software.at("git"), (bj::object{{"detected", true}, {"version", "git version 2.39.2"}}));
    EXPECT_EQ(software.at("node"), (bj::object{{"detected", true}, {"version", nullptr}}));
    EXPECT_EQ(software.at("bash"), (bj::object{{"detected", true}, {"version", nullptr}}));
    EXPECT_EQ(software.at("docker"), (bj::object{{"detected", false}, {"version", nullptr}}));
    EXPECT_EQ(info.at("capabilities"), (bj::object{{"desktop_adapter", "unsupported"},
                                                   {"desktop_session", "not_checked"},
                                                   {"docker_daemon", "not_checked"},
                                                   {"cuda_runtime", "not_checked"}}));
    EXPECT_EQ(info.at("probe_errors"), bj::array{});
}

TEST(DeviceInfo, FailedProbesBecomeNullsAndSortedLabels) {
    FakeSystem system;
    system.memory_fails = true;
    system.disk_fails = true;
    system.names.system = "Windows";  // no os-release read, no lspci
    system.tools = {{"lspci", "00:02.0 \"VGA compatible controller\" \"Intel\" \"UHD\""}};
    const auto info = collect_device_info(system, std::nullopt);
    EXPECT_EQ(info.at("probe_errors"), (bj::array{"disk", "memory"}));
    EXPECT_EQ(info.at("memory"), (bj::object{{"total_bytes", nullptr}, {"available_bytes", nullptr}}));
    EXPECT_EQ(info.at("disk").at("total_bytes"), nullptr);
    EXPECT_EQ(info.at("capabilities").at("desktop_adapter"), "windows");
    EXPECT_EQ(info.at("gpus").at("source"), "unavailable");
    EXPECT_EQ(info.at("cpu").at("model"), "uname-processor");

    FakeSystem linux_without_os_release;
    const auto linux_info = collect_device_info(linux_without_os_release, std::nullopt);
    EXPECT_EQ(linux_info.at("probe_errors"), (bj::array{"os"}));
    EXPECT_EQ(linux_info.at("os").at("version"), "#1 SMP Debian");
}

TEST(DeviceInfo, GpuProbeOrder) {
    struct Case {
        std::map<std::string, std::optional<std::string>> tools;
        bj::object expected;
    };
    const std::string lspci =
        "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"UHD Graphics 620\" -r07 \"Lenovo\" \"\"\n"
        "00:1f.3 \"Audio device\" \"Intel Corporation\" \"Sunrise Point\"\n"
        "01:00.0 \"3D controller\" \"NVIDIA Corporation\" \"GP108M [GeForce MX150]\"\n"
        "02:00.0 \"Display controller\" \"Broken \"quote\n";
    auto named = [](std::string name) {
        return bj::object{{"vendor", nullptr}, {"name", name}, {"vram_bytes", nullptr}, {"driver_version", nullptr}};
    };
    const std::vector<Case> cases = {
        {{{"nvidia-smi", "NVIDIA GeForce RTX 4090, 24564, 550.54.14\nNVIDIA T4, [N/A], 535.1"}, {"lspci", lspci}},
         {{"status", "detected"},
          {"source", "nvidia-smi"},
          {"items",
           {bj::object{{"vendor", "NVIDIA"},
                       {"name", "NVIDIA GeForce RTX 4090"},
                       {"vram_bytes", 25757220864LL},
                       {"driver_version", "550.54.14"}},
            bj::object{
                {"vendor", "NVIDIA"}, {"name", "NVIDIA T4"}, {"vram_bytes", nullptr}, {"driver_version", "535.1"}}}}}},
        {{{"nvidia-smi", "garbage without fields"}, {"lspci", lspci}},
         {{"status", "detected"},
          {"source", "lspci"},
          {"items",
           {named("Intel Corporation UHD Graphics 620"), named("NVIDIA Corporation GP108M [GeForce MX150]")}}}},
        {{{"nvidia-smi", std::nullopt}, {"lspci", "00:1f.3 \"Audio device\" \"Intel\" \"x\""}},
         {{"status", "unknown"}, {"source", "lspci"}, {"items", bj::array{}}}},
        {{{"lspci", std::nullopt}}, {{"status", "unknown"}, {"source", "lspci"}, {"items", bj::array{}}}},
        {{}, {{"status", "unknown"}, {"source", "unavailable"}, {"items", bj::array{}}}},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        system.tools = c.tools;
        EXPECT_EQ(collect_device_info(system, std::nullopt).at("gpus"), c.expected) << json::plain(c.expected);
    }

    FakeSystem windows;
    windows.names.system = "Windows";
    for (const auto& [output, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"\"Adapter A\"", {"Adapter A"}}, {"[\"A\", 5, \"B\"]", {"A", "B"}}, {"", {}}, {"not json", {}}}) {
        windows.tools = {{"powershell", output}};
        const auto gpus = collect_device_info(windows, std::nullopt).at("gpus").as_object();
        EXPECT_EQ(gpus.at("source"), "windows-cim");
        EXPECT_EQ(gpus.at("items").as_array().size(), names.size()) << output;
        EXPECT_EQ(gpus.at("status"), names.empty() ? "unknown" : "detected");
    }
}

TEST(DeviceInfo, CpuModelFromCpuinfo) {
    using device_parse::cpuinfo_model;
    EXPECT_EQ(cpuinfo_model("processor : 0\nModel Name : X1 \nmodel name: X2"), std::optional<std::string>("X1"));
    EXPECT_EQ(cpuinfo_model("Hardware\t: BCM2835\n"), std::optional<std::string>("BCM2835"));
    // An empty first value gives null without looking further.
    auto empty = cpuinfo_model("model name\t:   \nmodel name : later");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());
    EXPECT_FALSE(cpuinfo_model("processor : 0\n").has_value());
    EXPECT_EQ(cpuinfo_model("model name : " + std::string(300, 'c'))->value().size(), 256u);

    FakeSystem system;
    system.files["/proc/cpuinfo"] = "model name :\n";
    EXPECT_EQ(collect_device_info(system, std::nullopt).at("cpu").at("model"), nullptr);
}

TEST(DeviceInfo, TextIsCutAndCleaned) {
    using device_parse::text;
    EXPECT_EQ(text(std::string(300, 'a')).size(), 256u);
    EXPECT_EQ(text(std::string(300, '\xc3') + "", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(text("caf\xc3\xa9 \xff", 10), "caf\xc3\xa9 \xEF\xBF\xBD");
    EXPECT_EQ(text("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(text("\xed\xa0\x80", 5), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is no UTF-8
}

TEST(DeviceInfo, OsReleaseAndShellSplit) {
    using device_parse::os_release_pretty_name;
    using device_parse::shell_split;
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME='Alpine \\\"edge\\\"'\n"), "Alpine \"edge\"");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=Plain\nPRETTY_NAME=\"Later\""), "Later");
    EXPECT_FALSE(os_release_pretty_name("NAME=x").has_value());
    EXPECT_EQ(*shell_split(R"(a "b c" 'd e' f\ g "h\"i")"),
              (std::vector<std::string>{"a", "b c", "d e", "f g", "h\"i"}));
    EXPECT_FALSE(shell_split("a \"b").has_value());
    EXPECT_FALSE(shell_split("a 'b").has_value());
}

TEST(DeviceInfo, RealSystemSnapshotIsComplete) {
    const auto info = collect_device_info(fs::temp_directory_path() / "quorlen-missing" / "deeper");
    EXPECT_EQ(info.at("schema_version"), 1);
    EXPECT_EQ(std::string_view(info.at("software").at("python").at("version").as_string()), runtime_version());
    EXPECT_TRUE(info.at("memory").at("total_bytes").is_int64());
    EXPECT_TRUE(info.at("disk").at("free_bytes").is_int64());
    EXPECT_TRUE(info.at("probe_errors").as_array().empty()) << json::plain(info.at("probe_errors"));
    // The snapshot is wire-safe JSON.
    EXPECT_NO_THROW(json::compact_ascii(info));
}

TEST(RunCommand, RunsWithoutAShellAndBoundsTime) {
    auto echo = platform::run_command({"echo", "$(id)", "a;b"}, 5s);
    EXPECT_TRUE(echo.started);
    EXPECT_EQ(echo.exit_code, 0);
    EXPECT_EQ(echo.output, "$(id) a;b\n");

    auto failing = platform::run_command({"sh", "-c", "echo out; echo err >&2; exit 3"}, 5s);
    EXPECT_EQ(failing.exit_code, 3);
    EXPECT_EQ(failing.output, "out\n");

    const auto start = std::chrono::steady_clock::now();
    // The grandchild holds the pipe open too; both are killed with the group.
    auto slow = platform::run_command({"sh", "-c", "sleep 30 & sleep 30"}, 300ms);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    EXPECT_FALSE(platform::run_command({"quorlen-no-such-program"}, 1s).started);
    EXPECT_TRUE(platform::find_executable("sh").has_value());
    EXPECT_FALSE(platform::find_executable("quorlen-no-such-program").has_value());
}

TEST(RunCommand, ProgramSeesNoDescriptorOfOurs) {
    // A socket as Asio and libcurl open theirs, without close-on-exec.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 3);
    auto listing = platform::run_command({"ls", "/proc/self/fd"}, 5s);
    ::close(socket);
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_EQ(listing.output, "0\n1\n2\n3\n");  // the standard three and the folder ls reads
}

}  // namespace
}  // namespace quorlen::agent
