// barrier_loop: nothing but barrier waits. For every block of its slice a work-item waits
// `rounds` times at the task's barrier, then counts its call as count_calls does, so the cost
// of a wait can be measured apart from any work between waits, and every launch checked.
//
// Arguments: 0 int32_t* calls (one per work-item of the grid), 1 uint32_t rounds (scalar).
#include "orv/host_kernel.h"

ORV_HOST_KERNEL(barrier_loop, p) {
    constexpr int m = 2;
    int32_t* calls = p.arg<int32_t>(0);
    const uint32_t rounds = *p.arg<const uint32_t>(1);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    void* barrier = p.barrier(m);
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block) {
        for (uint32_t r = 0; r < rounds; ++r) orv::host::barrierWait(barrier);
        ++calls[static_cast<uint64_t>(block) * g.blockX + static_cast<uint64_t>(w.threadX)];
    }
}
