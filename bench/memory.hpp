// Resident memory of this process for the benchmarks (Linux /proc): the current set, and the peak
// since the last reset (writing 5 to clear_refs resets VmHWM). Also the kernel's share of a loop
// (fresh page faults and system time, from getrusage), reported per iteration, so that memory
// mapped and returned on every message shows up beside the throughput it costs.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace quorlen::bench {

inline double status_mib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double peak_rss_mib() { return status_mib("VmHWM:"); }
inline double rss_mib() { return status_mib("VmRSS:"); }

// Taken before the timed loop; `report` adds the per-iteration counters `faults` (minor page
// faults) and `sys_ms` (system CPU time) of the whole process.
class KernelShare {
public:
    KernelShare() : start_(now()) {}

    void report(benchmark::State& state) const {
        const rusage end = now();
        const double n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
        state.counters["faults"] = static_cast<double>(end.ru_minflt - start_.ru_minflt) / n;
        state.counters["sys_ms"] = (seconds(end.ru_stime) - seconds(start_.ru_stime)) * 1e3 / n;
    }

private:
    static rusage now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage;
    }
    static double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
    rusage start_;
};

}  // namespace quorlen::bench
