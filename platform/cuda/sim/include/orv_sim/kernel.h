/*
 * Writing kernels for the simulated GPU.
 *
 * A module is an ELF shared object built for the host. A kernel is an exported descriptor of
 * type orv_sim_kernel whose symbol name is the kernel's name: cuModuleGetFunction(module,
 * "saxpy") finds the descriptor exported as `saxpy`.
 *
 * A launch runs the descriptor's `run` once per block, block after block, on the worker of the
 * stream it was queued on. `run` receives the block (its index, the launch geometry and the
 * shared-memory areas) and the kernel's parameters: params[i] points at the launch's own copy
 * of parameter i, param_sizes[i] bytes taken from kernelParams[i] when the launch was made.
 * A block runs its threads itself (a loop over block_dim), so there is no barrier to call.
 *
 *   static void saxpy_block(const orv_sim_block* b, void* const* params) { ... }
 *   ORV_SIM_KERNEL_EXPORT const orv_sim_kernel saxpy = {
 *       ORV_SIM_KERNEL_MAGIC, saxpy_block, 4,
 *       {sizeof(float*), sizeof(float*), sizeof(float), sizeof(uint32_t)},
 *       16, 0, 1024};
 */
#ifndef ORV_SIM_KERNEL_H
#define ORV_SIM_KERNEL_H

#include <stdint.h>

#ifdef __cplusplus
#define ORV_SIM_KERNEL_EXPORT extern "C" __attribute__((visibility("default")))
extern "C" {
#else
#define ORV_SIM_KERNEL_EXPORT __attribute__((visibility("default")))
#endif

/* First word of every descriptor: tells a descriptor from any other exported symbol. */
#define ORV_SIM_KERNEL_MAGIC 0x4b56524fu
#define ORV_SIM_KERNEL_MAX_PARAMS 64

typedef struct orv_sim_dim3 {
    uint32_t x, y, z;
} orv_sim_dim3;

typedef struct orv_sim_block {
    orv_sim_dim3 grid_dim;  /* blocks in the grid */
    orv_sim_dim3 block_dim; /* threads in a block */
    orv_sim_dim3 block_idx; /* this block */
    void* dynamic_shared;   /* the launch's sharedMemBytes, per block; NULL when 0 */
    uint32_t dynamic_shared_bytes;
    void* static_shared; /* the descriptor's static_shared_bytes; NULL when 0 */
} orv_sim_block;

typedef void (*orv_sim_block_fn)(const orv_sim_block* block, void* const* params);

typedef struct orv_sim_kernel {
    uint32_t magic; /* ORV_SIM_KERNEL_MAGIC */
    orv_sim_block_fn run;
    uint32_t param_count; /* at most ORV_SIM_KERNEL_MAX_PARAMS */
    uint32_t param_sizes[ORV_SIM_KERNEL_MAX_PARAMS];
    int32_t num_regs;              /* CU_FUNC_ATTRIBUTE_NUM_REGS */
    int32_t static_shared_bytes;   /* CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES */
    int32_t max_threads_per_block; /* 0: the device's limit */
} orv_sim_kernel;

#ifdef __cplusplus
}
#endif

#endif
