/*
 * Reads the process's resident memory from Linux's /proc; calling resetPeak before a phase and
 * residentMemory after it gives that phase's own peak.
 */
#include "bench/resident_memory.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

ResidentMemory residentMemory() {
    std::ifstream status("/proc/self/status");
    ResidentMemory m{0, 0};
    bool current = false, peak = false;
    for (std::string line; std::getline(status, line);) {
        // Lines such as "VmHWM:	  123456 kB".
        const auto kib = [&line] { return std::stoull(line.substr(line.find(':') + 1)) * 1024; };
        if (line.rfind("VmRSS:", 0) == 0) m.current = kib(), current = true;
        if (line.rfind("VmHWM:", 0) == 0) m.peak = kib(), peak = true;
    }
    // A status file that could not be opened yields no lines and ends here too.
    if (!current || !peak) throw std::runtime_error("/proc/self/status has no VmRSS or VmHWM");
    return m;
}

bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5\n";
    // Forces the write now, so the stream's state shows whether it succeeded.
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace bench
