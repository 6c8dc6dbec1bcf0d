/*
 * Reads the process's own resource figures, processor time through getrusage and mappings through
 * procfs, and throws std::runtime_error when either source fails.
 */
#include "bench/process_usage.h"

#include <sys/resource.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

double processorSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) throw std::runtime_error("getrusage failed");
    const auto seconds = [](const timeval& t) {
        // tv_usec holds microseconds: 2 s and 500000 us make 2.5.
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::size_t mappingCount() {
    std::ifstream maps("/proc/self/maps");
    if (!maps) throw std::runtime_error("cannot read /proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
}

}  // namespace bench
