// The process table of Linux, read from /proc. Children come from
// /proc/<pid>/task/<tid>/children, so walking a small tree costs a few small reads rather than a
// scan of every process on the machine.
#include "platform/process_tree.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quorlen::platform {
namespace {

// The record that getdents64 fills (glibc declares no type for it).
struct linux_dirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // the name follows, NUL-terminated
};

// Reads a small /proc file into `buf`; returns the length or -1.
ssize_t read_small(const char* path, char* buf, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t total = 0;
    for (;;) {
        const std::size_t room = size - 1 - total;
        const ssize_t n = ::read(fd, buf + total, room);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        // procfs hands out a small file in one read, so a short read is its end: this saves the
        // read that would return 0, on every pass of the observer.
        if (static_cast<std::size_t>(n) < room || total >= size - 1) break;
    }
    ::close(fd);
    buf[total] = '\0';
    return static_cast<ssize_t>(total);
}

double boot_time() {
    static const double value = [] {
        char buf[8192];
        if (read_small("/proc/stat", buf, sizeof buf) <= 0) return 0.0;
        const char* at = std::strstr(buf, "\nbtime ");
        return at ? std::strtod(at + 7, nullptr) : 0.0;
    }();
    return value;
}

double clock_ticks() {
    static const double value = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return value;
}

void parse_pids(const char* text, std::vector<pid_type>& out) {
    char* end = nullptr;
    for (const char* p = text;; p = end) {
        const long long v = std::strtoll(p, &end, 10);
        if (end == p) return;
        out.push_back(static_cast<pid_type>(v));
    }
}

class ProcTable final : public ProcessTable {
public:
    std::optional<double> creation_time(pid_type pid) override {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
        char buf[1024];
        if (read_small(path, buf, sizeof buf) <= 0) return std::nullopt;
        // The command name may hold blanks and parentheses; fields resume after the last ')'.
        const char* p = std::strrchr(buf, ')');
        if (!p) return std::nullopt;
        // After ')' come fields 3 (state) onwards; the start time is field 22.
        for (int field = 2; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
        if (!p) return std::nullopt;
        const double ticks = std::strtod(p + 1, nullptr);
        return boot_time() + ticks / clock_ticks();
    }

    std::optional<std::vector<pid_type>> children(pid_type pid) override {
        char path[320];
        std::snprintf(path, sizeof path, "/proc/%lld/task", static_cast<long long>(pid));
        // Raw getdents64 on a stack buffer: opendir would allocate and stat on every pass.
        const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return std::nullopt;
        std::vector<pid_type> kids;
        alignas(8) char entries[2048];
        char buf[4096];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const linux_dirent64*>(entries + at);
                const char* name = entries + at + offsetof(linux_dirent64, d_type) + 1;
                at += entry->d_reclen;
                if (name[0] < '0' || name[0] > '9') continue;
                std::snprintf(path, sizeof path, "/proc/%lld/task/%s/children", static_cast<long long>(pid), name);
                if (read_small(path, buf, sizeof buf) > 0) parse_pids(buf, kids);
            }
        }
        ::close(dir);
        return kids;
    }

    bool kill(pid_type pid) override { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

    void wait_gone(const std::vector<pid_type>& pids, std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            bool any = false;
            for (pid_type pid : pids) {
                if (::kill(static_cast<pid_t>(pid), 0) == 0) any = true;
            }
            if (!any || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

}  // namespace

ProcessTable& system_process_table() {
    static ProcTable table;
    return table;
}

bool tree_kill_uses_observed() { return false; }

}  // namespace quorlen::platform
