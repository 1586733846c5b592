// "The method core's own code", for a compiled program, is the program itself: sourceRoot is the
// folder that holds the running executable (in a bundle that folder holds the executables and
// resources/; in a build tree, the build outputs and resources/). The digest covers the regular
// files directly in it and everything under its resources/ folder.
#define BOOST_DLL_USE_STD_FS 1

#include "core/tool_server_info.hpp"

#include "base/errors.hpp"
#include "core/config.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "platform/run_command.hpp"
#include "platform/self_process.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace quorlen::tool_server {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// Set when the process exits before the code facts are complete: hashing and git runs stop.
std::atomic<bool> stopping{false};

// '/'-separated UTF-8, the form the digest input uses on every platform.
std::string generic_utf8(const fs::path& p) {
    const auto s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}

std::string native_utf8(const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string trim(std::string s) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

void hash_stream(crypto::Sha256& sha, std::istream& in) {
    static thread_local std::vector<char> buffer(1 << 20);
    while (in && !stopping) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) sha.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
}

fs::path executable_folder() {
    try {
        return platform::self_executable().parent_path();
    } catch (const OsError&) {
        std::error_code ec;
        return fs::current_path(ec);
    }
}

struct CodeFacts {
    std::string root;
    std::string digest;
    std::optional<std::string> commit;
    std::optional<std::string> branch;
};

// Gathers the code facts once, on its own thread, so that an exit can stop it between files.
class Gatherer {
public:
    static Gatherer& instance() {
        // OpenSSL registers its exit-time cleanup on first use; doing that before this object
        // exists makes the cleanup run after our destructor has joined the hashing thread.
        (void)crypto::sha256_hex("");
        static Gatherer gatherer;
        return gatherer;
    }

    const CodeFacts& wait() {
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [&] { return ready_; });
        return facts_;
    }

    ~Gatherer() {
        stopping = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    Gatherer() : thread_([this] { run(); }) {}

    void run() {
        CodeFacts facts;
        const fs::path root = executable_folder();
        facts.root = native_utf8(root);
        facts.digest = code_digest(root);
        facts.commit = git_output(root, {"rev-parse", "HEAD"});
        facts.branch = git_output(root, {"branch", "--show-current"});
        {
            std::lock_guard lock(mutex_);
            facts_ = std::move(facts);
            ready_ = true;
        }
        ready_cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    CodeFacts facts_;
    std::thread thread_;  // last: starts after the members above exist
};

bj::value optional_text(const std::optional<std::string>& text) { return text ? bj::value(*text) : bj::value(nullptr); }

}  // namespace

std::string iso_utc(std::chrono::system_clock::time_point at, std::string_view zone) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(at);
    const auto day = floor<days>(micros);
    const year_month_day date(day);
    const hh_mm_ss time(micros - day);
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                          static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                          static_cast<int>(time.seconds().count()));
    if (const auto fraction = time.subseconds().count(); fraction != 0) {
        n += std::snprintf(text + n, sizeof text - n, ".%06lld", static_cast<long long>(fraction));
    }
    return std::string(text, static_cast<std::size_t>(n)).append(zone);
}

std::string code_digest(const fs::path& root) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) files.emplace_back(generic_utf8(it->path().filename()), it->path());
    }
    const fs::path resources = root / "resources";
    ec.clear();
    for (fs::recursive_directory_iterator it(resources, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) files.emplace_back(generic_utf8(it->path().lexically_relative(root)), it->path());
    }
    std::sort(files.begin(), files.end());

    crypto::Sha256 sha;
    for (const auto& [relative, path] : files) {
        if (stopping) break;
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;  // unreadable files are not part of the program we can vouch for
        sha.update(relative.data(), relative.size());
        sha.update("", 1);
        hash_stream(sha, in);
    }
    return sha.finish_hex();
}

std::optional<std::string> git_output(const fs::path& dir, std::initializer_list<std::string> args,
                                      std::chrono::milliseconds limit) {
    if (stopping) return std::nullopt;  // the process is exiting: starting git would only delay it
    // The probe launcher gives git no standard input and none of our descriptors.
    std::vector<std::string> argv{"git", "-C", native_utf8(dir)};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = platform::run_command(argv, limit);
    if (!run.started || run.exit_code != 0) return std::nullopt;
    return trim(run.output);
}

// Gathering starts with the first reader, not here: hashing the program and running git would
// otherwise compete with start-up for the processor (and OpenSSL's set-up alone is a third of
// the work before the first answer).
RuntimeInfo::RuntimeInfo()
    : loaded_at_(iso_utc(std::chrono::system_clock::now(), "+00:00")),
      pid_(static_cast<long long>(platform::current_pid())) {}

bj::object RuntimeInfo::get() const {
    const CodeFacts& facts = Gatherer::instance().wait();
    return bj::object{{"version", kPackageVersion},
                      {"pid", pid_},
                      {"loadedAt", loaded_at_},
                      {"sourceRoot", facts.root},
                      {"sourceSha256", facts.digest},
                      {"gitCommit", optional_text(facts.commit)},
                      {"gitBranch", optional_text(facts.branch)}};
}

}  // namespace quorlen::tool_server
