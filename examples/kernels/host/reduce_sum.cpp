// reduce_sum: the sum of each block's elements, out[block] = sum of in[block * blockX + x]
// over x < blockX (elements at or past n count as 0).
//
// Arguments: 0 const float* in, 1 float* out (one per block), 2 uint32_t n (scalar).
// Launch: blockSize x a power of two; grid x = ceil(n / blockSize x);
// sharedMemory = blockSize x * sizeof(float).
//
// Each work-item puts its element into the block's shared memory (the task's scratch area),
// then the work-items halve the number of partial sums at every barrier until one is left.
#include "orv/host_kernel.h"

ORV_HOST_KERNEL(reduce_sum, p) {
    constexpr int m = 3;
    const float* in = p.arg<const float>(0);
    float* out = p.arg<float>(1);
    const uint64_t n = *p.arg<const uint32_t>(2);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    float* partial = static_cast<float*>(p.scratch(m));
    void* barrier = p.barrier(m);
    const uint32_t x = static_cast<uint32_t>(w.threadX);
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block) {
        const uint64_t i = static_cast<uint64_t>(block) * g.blockX + x;
        partial[x] = i < n ? in[i] : 0.0f;
        orv::host::barrierWait(barrier);
        for (uint32_t half = g.blockX / 2; half > 0; half /= 2) {
            if (x < half) partial[x] += partial[x + half];
            orv::host::barrierWait(barrier);
        }
        // No wait is needed before the next block: the others overwrite only their own
        // partial[x], x > 0, and partial[0] is read here before this work-item rewrites it.
        if (x == 0) out[block] = partial[0];
    }
}
