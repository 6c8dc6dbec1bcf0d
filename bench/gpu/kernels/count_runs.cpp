// An empty kernel that only counts its blocks: params[0] is a pointer to a counter in host
// memory, so the benchmark can prove that every launch it timed also ran.
#include <cstdint>

#include "orv_sim/kernel.h"

namespace {

void count_runs_block(const orv_sim_block*, void* const* params) {
    __atomic_fetch_add(*static_cast<int64_t* const*>(params[0]), 1, __ATOMIC_RELAXED);
}

}  // namespace

ORV_SIM_KERNEL_EXPORT const orv_sim_kernel count_runs = {
    ORV_SIM_KERNEL_MAGIC, count_runs_block, 1, {sizeof(int64_t*)}, 8, 0, 0};
