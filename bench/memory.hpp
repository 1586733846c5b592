// Resident memory of this process for the benchmarks (Linux /proc): the current set, and the peak
// since the last reset (writing 5 to clear_refs resets VmHWM).
#pragma once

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

}  // namespace quorlen::bench
