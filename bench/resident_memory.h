#pragma once

#include <cstdint>

namespace bench {

// The process's resident memory from /proc/self/status, in bytes.
struct ResidentMemory {
    uint64_t current;  // VmRSS
    uint64_t peak;     // VmHWM: the highest VmRSS since start or since the last resetPeak
};

ResidentMemory residentMemory();

// Lowers the peak to the current resident size (writes 5 to /proc/self/clear_refs), so that
// the next peak belongs to what runs after it. False where the kernel refuses.
bool resetPeak();

}  // namespace bench
