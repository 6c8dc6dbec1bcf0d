/*
 * Samples the kernel's cumulative processor-time counters; stealShare and busyProcessors subtract
 * an earlier cpuTimes reading from a later one and divide by the growth of the total, giving -1
 * when either reading is invalid or the total did not grow.
 */
#include "bench/machine_load.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bench {

// The first line of /proc/stat: "cpu user nice system idle iowait irq softirq steal ...", in
// clock ticks summed over all processors.
CpuTimes cpuTimes() {
    std::ifstream stat("/proc/stat");
    std::string line, label;
    CpuTimes t;
    if (!std::getline(stat, line)) return t;
    std::istringstream fields(line);
    fields >> label;
    double value = 0;
    // Stops before the guest fields, whose time Linux already includes in user and nice.
    for (int i = 0; i < 8 && fields >> value; ++i) {
        t.total += value;
        if (i == 3 || i == 4) t.idle += value;
        if (i == 7) t.steal = value;
    }
    t.valid = label == "cpu" && t.total > 0;
    return t;
}

double stealShare(const CpuTimes& before, const CpuTimes& after) {
    const double total = after.total - before.total;
    if (!before.valid || !after.valid || total <= 0) return -1;
    return (after.steal - before.steal) / total;
}

double busyProcessors(std::chrono::milliseconds window) {
    const CpuTimes before = cpuTimes();
    std::this_thread::sleep_for(window);
    const CpuTimes after = cpuTimes();
    const double total = after.total - before.total;
    if (!before.valid || !after.valid || total <= 0) return -1;
    const unsigned processors = std::thread::hardware_concurrency();
    // With 8 processors and 600 of 800 new ticks idle, this gives (1 - 0.75) * 8 = 2.
    return (1.0 - (after.idle - before.idle) / total) * processors;
}

}  // namespace bench
