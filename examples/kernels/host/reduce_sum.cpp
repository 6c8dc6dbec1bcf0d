// reduce_sum: the sum of each block's elements, out[block] = sum of in[block * blockX + x]
// over x < blockX (elements at or past n count as 0).
//
// Arguments: 0 const float* in, 1 float* out (one per block), 2 uint32_t n (scalar).
// Launch: blockSize x a power of two; grid x = ceil(n / blockSize x);
// sharedMemory = blockSize x * sizeof(float).
//
// Each work-item puts its element into the block's shared memory (the task's scratch area),
// then the work-items halve the number of partial sums at every barrier until one is left.
#include <algorithm>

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

// reduce_sum_slices: the same arguments, launch and host-side total as reduce_sum, but the
// barriers are paid once per slice instead of once per block: out[blockBegin] of each task is
// the sum of its whole slice, and the slice's other entries are 0.
//
// Each work-item first sums one contiguous share of the slice's elements with no barrier (a
// strided share would fetch every cache line once per work-item), then the work-items halve
// the partial sums at each barrier as reduce_sum does, once for the slice.
ORV_HOST_KERNEL(reduce_sum_slices, p) {
    constexpr int m = 3;
    const float* in = p.arg<const float>(0);
    float* out = p.arg<float>(1);
    const uint64_t n = *p.arg<const uint32_t>(2);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    if (w.blockBegin >= w.blockEnd) return;  // an empty slice: every work-item leaves
    float* partial = static_cast<float*>(p.scratch(m));
    void* barrier = p.barrier(m);
    const uint64_t x = static_cast<uint64_t>(w.threadX);
    const uint64_t begin = std::min<uint64_t>(uint64_t(w.blockBegin) * g.blockX, n);
    const uint64_t end = std::min<uint64_t>(uint64_t(w.blockEnd) * g.blockX, n);
    const uint64_t share = (end - begin + g.blockX - 1) / g.blockX;
    const uint64_t from = std::min(begin + x * share, end);
    const uint64_t to = std::min(from + share, end);
    // Independent sums, so that the additions do not wait for one another; in double, since a
    // share can hold many thousands of elements.
    double sums[4] = {0, 0, 0, 0};
    uint64_t i = from;
    for (; i + 4 <= to; i += 4)
        for (int k = 0; k < 4; ++k) sums[k] += in[i + k];
    for (; i < to; ++i) sums[0] += in[i];
    partial[x] = static_cast<float>((sums[0] + sums[1]) + (sums[2] + sums[3]));
    orv::host::barrierWait(barrier);
    for (uint32_t half = g.blockX / 2; half > 0; half /= 2) {
        if (x < half) partial[x] += partial[x + half];
        orv::host::barrierWait(barrier);
    }
    if (x == 0) out[w.blockBegin] = partial[0];
    for (int64_t block = w.blockBegin + 1 + int64_t(x); block < w.blockEnd; block += g.blockX)
        out[block] = 0.0f;
}
