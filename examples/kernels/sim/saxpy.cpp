// y = a * x + y over n elements, one thread per element.
#include <cstdint>

#include "orv_sim/kernel.h"

namespace {

void saxpy_block(const orv_sim_block* block, void* const* params) {
    const int n = *static_cast<const int*>(params[0]);
    const float a = *static_cast<const float*>(params[1]);
    const float* x = *static_cast<float* const*>(params[2]);
    float* y = *static_cast<float**>(params[3]);
    const uint32_t threads = block->block_dim.x;
    for (uint32_t thread = 0; thread < threads; ++thread) {
        const int64_t i = int64_t(block->block_idx.x) * threads + thread;
        if (i < n) y[i] = a * x[i] + y[i];
    }
}

}  // namespace

ORV_SIM_KERNEL_EXPORT const orv_sim_kernel saxpy = {
    ORV_SIM_KERNEL_MAGIC,
    saxpy_block,
    4,
    {sizeof(int), sizeof(float), sizeof(const float*), sizeof(float*)},
    16,
    0,
    1024};
