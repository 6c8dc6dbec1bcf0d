// y = a * x + y over n elements, one thread per element. The arguments are those of the host
// plugin's saxpy (examples/kernels/host/saxpy.cpp), in the same order: 0 const float* x,
// 1 float* y, 2 float a, 3 uint32_t n.
#include <cstdint>

#include "orv_sim/kernel.h"

namespace {

void saxpy_block(const orv_sim_block* block, void* const* params) {
    const float* x = *static_cast<float* const*>(params[0]);
    float* y = *static_cast<float**>(params[1]);
    const float a = *static_cast<const float*>(params[2]);
    const uint64_t n = *static_cast<const uint32_t*>(params[3]);
    const uint32_t threads = block->block_dim.x;
    for (uint32_t thread = 0; thread < threads; ++thread) {
        const uint64_t i = uint64_t(block->block_idx.x) * threads + thread;
        if (i < n) y[i] = a * x[i] + y[i];
    }
}

}  // namespace

ORV_SIM_KERNEL_EXPORT const orv_sim_kernel saxpy = {
    ORV_SIM_KERNEL_MAGIC,
    saxpy_block,
    4,
    {sizeof(const float*), sizeof(float*), sizeof(float), sizeof(uint32_t)},
    16,
    0,
    1024};
