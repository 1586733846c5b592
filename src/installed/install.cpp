#include "installed/install.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config.hpp"
#include "installed/autostart.hpp"
#include "installed/bundle.hpp"
#include "installed/failures.hpp"
#include "installed/state_dir.hpp"
#include "platform/folder_lock.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <optional>
#include <system_error>

namespace quorlen::installed {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr const char* kProduct = "quorlen-agent";
// A healthy self-test takes well under a second; this only ends a hung one.
constexpr std::chrono::minutes kSelfTestLimit{2};

// Whether `inner` is `outer` or lies inside it; both resolved.
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool exists_entry(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The marker's product when it is a regular file holding a JSON object with a string `product`.
std::optional<std::string> marker_product(const fs::path& marker) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(marker, ec))) return std::nullopt;
    try {
        const bj::value document = json::parse(json::strip_bom(paths::read_file(marker)));
        const bj::value* product = document.is_object() ? document.as_object().if_contains("product") : nullptr;
        if (product != nullptr && product->is_string()) return std::string(product->as_string());
    } catch (const InvalidArgument&) {
        // Not JSON: no product of ours.
    }
    return std::nullopt;
}

// The prefix must be absent, an empty folder, or one whose marker names our product.
void check_destination(const fs::path& prefix) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(prefix, ec);
    if (!fs::exists(status)) return;
    const fs::path marker = prefix / kMarkerFile;
    if (!exists_entry(marker)) {
        if (!fs::is_directory(status) || !fs::is_empty(prefix)) {
            throw AlreadyExists("Destination is not an existing Agent installation or an empty directory");
        }
        return;
    }
    if (marker_product(marker) != std::optional<std::string>(kProduct)) {
        throw InvalidValue("Install ownership marker does not match");
    }
}

// Removed whatever the outcome.
struct StagingFolder {
    fs::path path;
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void write_marker(const fs::path& prefix) {
    const bj::object marker{{"product", kProduct}, {"version", kPackageVersion}};
    paths::write_file(prefix / kMarkerFile, json::plain(marker));
}

}  // namespace

fs::path default_install_prefix() {
    const auto home = paths::home_directory();
    if (!home) throw OperationError("The home folder of the current user is unknown");
    return fs::path(*home) / ".local" / "share" / "quorlen-agent";
}

std::vector<std::string> clean_child_env() {
    // Which variables are ours: none. The packaged program has no loader of its own: it finds its
    // lib/ folder through the executable's $ORIGIN-relative run path, and nothing at start sets,
    // saves or changes a variable (LD_LIBRARY_PATH included). So the child gets the environment
    // exactly as the user set it, which is what starting it by hand would give it.
    return platform::current_environment();
}

InstallHost system_install_host() {
    InstallHost host;
    host.source = program_folder();
    host.packaged = is_packaged_folder(host.source);
    host.self_test = [](const fs::path& executable) {
        platform::AttachedCommand child;
        child.program = executable;
        child.args = {"self-test"};
        child.env = clean_child_env();
        child.discard_stdout = true;  // its result line; a failure's message goes to standard error
        child.limit = kSelfTestLimit;
        return platform::run_attached(child).return_code();
    };
    host.stop_service = [] { service_action("stop", default_state_dir(), std::nullopt); };
    return host;
}

fs::path install_files(const std::string& given_prefix, std::ostream& out, const InstallHost& host) {
    if (!host.packaged) throw OperationError("File installation requires the exported executable");
    const fs::path source = host.source;
    const fs::path prefix = paths::resolve(given_prefix);
    if (within(prefix, source) || within(source, prefix)) {
        throw InvalidValue("Install destination overlaps the extracted payload");
    }
    std::error_code ec;
    if (!fs::is_directory(prefix, ec)) {
        check_destination(prefix);
        fs::create_directories(prefix);
    }
    // Checked under the lock: another installation's staging folder is not a foreign file.
    const auto lock = platform::FolderLock::try_lock(prefix);
    if (!lock) throw AlreadyExists("Another installation into this folder is in progress");
    check_destination(prefix);

    StagingFolder staging{paths::create_unique_folder(prefix, ".staging-")};
    const fs::path staged = staging.path / "app";
    fs::copy(source, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string executable = platform::executable_name("quorlen-agent");
    const int status = host.self_test(staged / executable);
    if (status != 0) {
        throw CommandFailed("The staged program's self-test failed with exit status " + std::to_string(status));
    }

    const fs::path app = prefix / "app";
    const fs::path previous = prefix / "previous-update";
    bool kept_previous = false;
    if (exists_entry(app)) {
        host.stop_service();
        if (exists_entry(previous)) {
            throw AlreadyExists("A retained rollback copy already exists; repair or complete the prior update first");
        }
        fs::rename(app, previous);
        kept_previous = true;
    }
    std::error_code renamed;
    fs::rename(staged, app, renamed);
    if (renamed) {
        if (kept_previous) {
            std::error_code ignored;
            fs::rename(previous, app, ignored);
        }
        throw OsError(renamed, app.string());
    }
    write_marker(prefix);
    if (kept_previous) out << "Previous program files retained for rollback: " << previous.string() << "\n";
    return app / executable;
}

fs::path install_files(const std::string& prefix, std::ostream& out) {
    return install_files(prefix, out, system_install_host());
}

}  // namespace quorlen::installed
