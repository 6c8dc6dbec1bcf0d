// Sums each block's slice of `in` into out[block]: every thread loads one element into the
// block's dynamic shared memory (block_dim.x floats), then the block halves the active range
// until one sum is left. The launch passes block_dim.x * sizeof(float) shared bytes; a power of
// two threads per block.
#include <cstdint>

#include "orv_sim/kernel.h"

namespace {

void block_reduce_block(const orv_sim_block* block, void* const* params) {
    const float* in = *static_cast<float* const*>(params[0]);
    float* out = *static_cast<float**>(params[1]);
    const int n = *static_cast<const int*>(params[2]);
    auto* shared = static_cast<float*>(block->dynamic_shared);
    const uint32_t threads = block->block_dim.x;
    if (!shared || block->dynamic_shared_bytes < threads * sizeof(float)) return;
    for (uint32_t thread = 0; thread < threads; ++thread) {
        const int64_t i = int64_t(block->block_idx.x) * threads + thread;
        shared[thread] = i < n ? in[i] : 0.0f;
    }
    for (uint32_t active = threads / 2; active > 0; active /= 2)
        for (uint32_t thread = 0; thread < active; ++thread)
            shared[thread] += shared[thread + active];
    out[block->block_idx.x] = shared[0];
}

}  // namespace

ORV_SIM_KERNEL_EXPORT const orv_sim_kernel block_reduce = {
    ORV_SIM_KERNEL_MAGIC,
    block_reduce_block,
    3,
    {sizeof(const float*), sizeof(float*), sizeof(int)},
    32,
    0,
    512};
