// sleep_for: a kernel that waits without working. Work-item 0 of the grid's first block sleeps
// `micros` microseconds; every work-item then counts its call as count_calls does. Launched
// over one block, it shows what the pool's other workers burn while one kernel runs long.
//
// Arguments: 0 int32_t* calls (one per work-item of the grid), 1 uint32_t micros (scalar).
#include <chrono>
#include <thread>

#include "orv/host_kernel.h"

ORV_HOST_KERNEL(sleep_for, p) {
    constexpr int m = 2;
    int32_t* calls = p.arg<int32_t>(0);
    const uint32_t micros = *p.arg<const uint32_t>(1);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    if (w.blockBegin == 0 && w.blockEnd > 0 && w.threadX == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block)
        ++calls[static_cast<uint64_t>(block) * g.blockX + static_cast<uint64_t>(w.threadX)];
}
