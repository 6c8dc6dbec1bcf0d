// The kernels of the trace suite. pause_block: in block `slow` (argument 0, a uint32 scalar) the
// first work-item sleeps for `ms` milliseconds (argument 1), so that the task holding that block is
// the longest; every work-item waits at the barrier once per block.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "orv/host_kernel.h"
#include "tests/trace/hold_launch.h"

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

// hold_launch: argument 0 (a uint64 scalar) is the address of the caller's
// std::atomic<uint32_t>. The first work-item of block 0 sets it to InFlight, and its launch ends
// once the caller has set it to Released.
ORV_HOST_KERNEL(hold_launch, p) {
    constexpr int m = 1;
    auto& hold = *reinterpret_cast<std::atomic<uint32_t>*>(*p.arg<const uint64_t>(0));
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    if (w.blockBegin == 0 && w.blockEnd > 0 && w.threadX == 0) {
        holdSet(hold, InFlight);
        holdWhile(hold, InFlight);
    }
}
