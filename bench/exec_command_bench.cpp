// exec_command costs: the time from start to a completed result for `true` next to a bare
// fork+exec of the same shell, and the CPU that the 10 ms tree observer takes while a command
// with a small tree runs.
//
//   build*/bench/exec_command_bench                       # all
//   build*/bench/exec_command_bench --benchmark_filter=Start   # the latency comparison only
#include "methods/exec_command/shell_adapter.hpp"
#include "platform/process_tree.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>

namespace {

using quorlen::methods::exec_command::ShellAdapter;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

boost::json::object run_exec(boost::asio::io_context& ctx, ShellAdapter& adapter, const std::string& command) {
    std::optional<boost::json::object> result;
    boost::asio::co_spawn(ctx, adapter.exec(command, std::nullopt, 60),
                          [&](std::exception_ptr e, boost::json::object r) {
                              if (e) std::rethrow_exception(e);
                              result = std::move(r);
                          });
    ctx.restart();
    while (!result) ctx.run_one();
    return *result;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

double bare_fork_exec_true_ms(bool new_session) {
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (new_session) ::setsid();
        ::execl("/bin/sh", "sh", "-lc", "true", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Each iteration times one exec_command `true` and, right after it, bare fork+execs of the same
// login shell (in a new session like exec_command's, and without), so all see the same load; the
// counters give the medians and the median of the per-pair differences. The new session matters
// on a loaded machine: with scheduler autogroups a new session is a new scheduling group.
void BM_StartToCompletedTrueVsBareForkExec(benchmark::State& state) {
    boost::asio::io_context ctx;
    ShellAdapter adapter;
    std::vector<double> adapter_ms, bare_session_ms, bare_ms, extra_ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = run_exec(ctx, adapter, "true");
        adapter_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (r.at("status") != "completed") state.SkipWithError("not completed");
        bare_session_ms.push_back(bare_fork_exec_true_ms(true));
        bare_ms.push_back(bare_fork_exec_true_ms(false));
        extra_ms.push_back(adapter_ms.back() - bare_session_ms.back());
    }
    state.counters["exec_median_ms"] = median(adapter_ms);
    state.counters["bare_setsid_median_ms"] = median(bare_session_ms);
    state.counters["bare_median_ms"] = median(bare_ms);
    state.counters["extra_vs_setsid_median_ms"] = median(extra_ms);
}
BENCHMARK(BM_StartToCompletedTrueVsBareForkExec)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

// The whole process's CPU while one execution (a shell with three children) runs for 10 s: the
// loop is otherwise idle, so this is the observer's share (plus the readers' idle waits).
void BM_ObserverCpuShareDuring10s(benchmark::State& state) {
    boost::asio::io_context ctx;
    ShellAdapter adapter;
    for (auto _ : state) {
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        auto r = run_exec(ctx, adapter, "sleep 10 & sleep 10 & (sleep 10; true) & wait");
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        state.counters["wall_s"] = wall;
        if (r.at("status") != "completed") state.SkipWithError("not completed");
    }
}
BENCHMARK(BM_ObserverCpuShareDuring10s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One observer pass over a live tree of four processes, in isolation.
void BM_ObserverPass(benchmark::State& state) {
    const pid_t root = ::fork();
    if (root == 0) {
        ::execl("/bin/sh", "sh", "-c", "sleep 30 & sleep 30 & (sleep 30; true) & wait", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(200000);  // let the tree form
    auto& table = quorlen::platform::system_process_table();
    quorlen::platform::ObservedProcesses observed;
    for (auto _ : state) {
        quorlen::platform::observe_tree(table, root, observed);
        benchmark::DoNotOptimize(observed);
    }
    state.counters["processes_seen"] = static_cast<double>(observed.size());
    // The tree shares the benchmark's process group: kill its members by their ids.
    for (const auto& [pid, created] : observed) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::waitpid(root, nullptr, 0);
}
BENCHMARK(BM_ObserverPass)->Unit(benchmark::kMicrosecond);

}  // namespace
