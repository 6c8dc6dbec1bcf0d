// reverse_scale: out[block * blockX + x] = in[block * blockX + blockX - 1 - x] * factor + offset
// for every block of the slice, with the block's elements reversed through the block's shared
// memory. Work-item 0 of the task whose slice holds block 0 also writes the launch geometry.
//
// Arguments: 0 const float* in, 1 float* out, 2 uint32_t* geometry (6 words: grid x, y, z,
// block x, y, z), 3 float factor (scalar), 4 float offset (scalar).
// Launch: any grid; sharedMemory >= blockX * sizeof(float).
#include <cstdint>

#include "orv/host_kernel.h"

ORV_HOST_KERNEL(reverse_scale, p) {
    constexpr int m = 5;
    const float* in = p.arg<const float>(0);
    float* out = p.arg<float>(1);
    uint32_t* geometry = p.arg<uint32_t>(2);
    const float factor = *p.arg<const float>(3);
    const float offset = *p.arg<const float>(4);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    float* shared = static_cast<float*>(p.scratch(m));
    void* barrier = p.barrier(m);
    const uint32_t x = static_cast<uint32_t>(w.threadX);
    if (w.blockBegin == 0 && w.blockEnd > 0 && x == 0) {
        const uint32_t words[6] = {g.gridX, g.gridY, g.gridZ, g.blockX, g.blockY, g.blockZ};
        for (int i = 0; i < 6; ++i) geometry[i] = words[i];
    }
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block) {
        const uint64_t base = static_cast<uint64_t>(block) * g.blockX;
        shared[x] = in[base + x];
        orv::host::barrierWait(barrier);
        out[base + x] = shared[g.blockX - 1 - x] * factor + offset;
        // The next block overwrites shared[] only after every work-item has read this one's.
        orv::host::barrierWait(barrier);
    }
}
