// count_calls: the benchmark's empty kernel. A work-item only adds one to its own counter,
// calls[block * blockX + x], so that every launch can be checked to have called each work-item
// of each block exactly once without giving the kernel any work worth measuring.
//
// Arguments: 0 int32_t* calls (one per work-item of the grid).
#include "orv/host_kernel.h"

ORV_HOST_KERNEL(count_calls, p) {
    constexpr int m = 1;
    int32_t* calls = p.arg<int32_t>(0);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block)
        ++calls[static_cast<uint64_t>(block) * g.blockX + static_cast<uint64_t>(w.threadX)];
}
