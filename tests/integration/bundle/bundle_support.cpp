#include "bundle_support.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorlen::testing {
namespace fs = std::filesystem;

namespace {

fs::path fixture_dir(const std::string& program) { return build_dir() / "tests" / "bundle-fixture" / program; }

bool newer_than_inputs(const fs::path& artifact, const std::string& program) {
    std::error_code ec;
    const auto made = fs::last_write_time(artifact, ec);
    if (ec) return false;
    for (const fs::path& input : {build_dir() / program, source_dir() / "scripts" / "package.sh",
                                  source_dir() / "scripts" / "installer-header.sh"}) {
        if (fs::last_write_time(input) > made) return false;
    }
    return true;
}

void write_stand_in_resources(const fs::path& resources) {
    fs::remove_all(resources);
    const fs::path webui = resources / "webui";
    const fs::path extension = resources / "methods" / "chrome_use" / "extension" / "standalone";
    fs::create_directories(webui);
    fs::create_directories(extension);
    write_file(webui / "index.html", "<!doctype html><title>stand-in</title>\n");
    write_file(webui / "app.css.txt", "body {}\n");
    write_file(webui / "app.js.txt", "// stand-in\n");
    write_file(extension / "manifest.json", "{\"manifest_version\": 3, \"name\": \"stand-in\", \"version\": \"0\"}\n");
    write_file(extension / "controller.js", "// stand-in\n");
}

PackagedBundle package(const std::string& program) {
    const fs::path dir = fixture_dir(program);
    fs::create_directories(dir);
    const int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the bundle fixture");
    const std::string version = shell_output(quoted((build_dir() / program).string()) + " --version");
    PackagedBundle bundle;
    bundle.name = "quorlen-agent-" + version.substr(0, version.find('\n')) + "-linux-x64";
    const fs::path out = dir / "out";
    bundle.tarball = out / (bundle.name + ".tar.gz");
    bundle.installer = out / (bundle.name + ".run");
    bundle.debug = out / (bundle.name + ".debug");
    if (!newer_than_inputs(bundle.installer, program)) {
        write_stand_in_resources(dir / "resources");
        fs::remove_all(out);
        shell_output(quoted((source_dir() / "scripts" / "package.sh").string()) + " --program " +
                     quoted((build_dir() / program).string()) + " --resources " + quoted((dir / "resources").string()) +
                     " --out " + quoted(out.string()) + " > " + quoted((dir / "package.log").string()) + " 2>&1");
        // Only the program's own bundle is checked for its debug file; a variant's is most of a
        // bundle's size on disk.
        if (program != "quorlen-agent") fs::remove(bundle.debug);
    }
    ::close(lock);
    return bundle;
}

}  // namespace

const PackagedBundle& packaged_bundle(const std::string& program) {
    static std::map<std::string, PackagedBundle> bundles;
    const auto known = bundles.find(program);
    if (known != bundles.end()) return known->second;
    return bundles.emplace(program, package(program)).first->second;
}

fs::path extract_bundle(const fs::path& into) {
    fs::create_directories(into);
    shell_output("tar -xzf " + quoted(packaged_bundle().tarball.string()) + " -C " + quoted(into.string()));
    return into / packaged_bundle().name;
}

std::string shell_output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    std::string out;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command << "\n" << out;
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

}  // namespace quorlen::testing
