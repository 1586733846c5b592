#include "support/test_support.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

namespace quorlen::testing {

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("quorlen-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool process_ended(int pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        // Field 3 of /proc/<pid>/stat is the state; the name before it is in parentheses.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool drive(boost::asio::io_context& ctx, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ctx.restart();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        if (ctx.run_one_until(std::min(deadline, now + std::chrono::milliseconds(20))) == 0 && ctx.stopped()) {
            // Nothing to run here: what the test waits for comes from another thread.
            ctx.restart();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

void settle(boost::asio::io_context& ctx, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ctx.restart();
    while (ctx.poll() > 0 && std::chrono::steady_clock::now() < deadline) {
        ctx.restart();
    }
}

std::filesystem::path build_dir() { return QUORLEN_BUILD_DIR; }
std::filesystem::path source_dir() { return QUORLEN_SOURCE_DIR; }

std::string failure_of(const std::function<void()>& call) {
    try {
        call();
        return "succeeded";
    } catch (const MethodError& e) {
        return "MethodError " + e.code() + ": " + e.what();
    } catch (const CodedError& e) {
        return std::string(e.kind()) + " " + e.code();
    } catch (const Failure& e) {
        return std::string(e.kind()) + ": " + e.what();
    } catch (const std::system_error& e) {
        return "OsError: " + os_error_text(e);
    } catch (const text::DecodeError& e) {
        return std::string("DecodeError: ") + e.what();
    }
}

}  // namespace quorlen::testing
