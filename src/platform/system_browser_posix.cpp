#include "platform/system_browser.hpp"

#include "base/errors.hpp"
#include "platform/self_process.hpp"
#include "platform/spawn_posix.hpp"

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorlen::platform {
namespace {

// How long an opener may take before it counts as a browser started in the foreground.
constexpr auto kOpenerWait = std::chrono::seconds(5);

}  // namespace

bool open_in_system_browser(const std::string& url) {
    const std::string opener = platform_id() == "darwin" ? "open" : "xdg-open";
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args{const_cast<char*>(opener.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    int rc = 0;
    try {
        // A session of its own, so a browser it starts outlives our terminal.
        reset_child_signals(attr, POSIX_SPAWN_SETSID);
        rc = ::posix_spawnp(&pid, opener.c_str(), &actions, &attr, args.data(), environ);
    } catch (const OsError&) {
        rc = EINVAL;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;

    const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running: a browser in the foreground. Reap it whenever it ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

}  // namespace quorlen::platform
