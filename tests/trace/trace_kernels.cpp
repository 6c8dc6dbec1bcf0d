// The kernel of the trace suite. pause_block: in block `slow` (argument 0, a uint32 scalar) the
// first work-item sleeps for `ms` milliseconds (argument 1), so that the task holding that block is
// the longest; every work-item waits at the barrier once per block.
#include <chrono>
#include <thread>

#include "orv/host_kernel.h"

ORV_HOST_KERNEL(pause_block, p) {
    constexpr int m = 2;
    const uint32_t slow = *p.arg<const uint32_t>(0);
    const uint32_t ms = *p.arg<const uint32_t>(1);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block) {
        if (block == slow && w.threadX == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        orv::host::barrierWait(p.barrier(m));
    }
}
