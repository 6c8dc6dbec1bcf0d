#pragma once

#include <chrono>

namespace bench {

// How many processors were busy, on average, over `window` (from /proc/stat: all time not idle
// or waiting for I/O). Measured while the benchmark itself is idle, it tells whether other
// processes competed with the peers for processors; negative when /proc/stat is unreadable.
double busyProcessors(std::chrono::milliseconds window);

// The machine's processor-time counters, to measure the steal time of a phase: the share of
// processor time the hypervisor gave to other machines.
struct CpuTimes {
    double total = 0;
    double idle = 0;
    double steal = 0;
    bool valid = false;
};
CpuTimes cpuTimes();
// Steal time between two readings as a share of all processor time; negative when unknown.
double stealShare(const CpuTimes& before, const CpuTimes& after);

}  // namespace bench
