#pragma once

#include <cstdint>

#include "orv/host_kernel.h"
#include "orv/orv.h"

namespace orv::host {

class ThreadPool;

// Runs one launch of `kernel` over `grid` blocks of `block` work-items on `pool` and returns
// when every block is done. args[k] for k < argCount are the bound argument values;
// argCount is at most 31 (the caller refuses more). The launch is cut into
// T = min(blocks, processorCount) contiguous slices of ceil(blocks / T) blocks, one pool task
// each; a task runs its block.x work-items on fibers of its worker (WorkItemFibers), which
// share one barrier and one part of the scratch area. Answers:
//   ORV_Success                nothing to run (an extent or block.x is 0), or every task ran
//   ORV_InvalidGlobalWorkSize  the block count does not fit a signed 32-bit integer; nothing ran
//   ORV_OutOfResources         the scratch area, the fibers or a task could not be had (some
//                              slices may have run); the next launch is unaffected
//   ORV_InvalidCommand         the work-items of a task waited at the barrier unequally often,
//                              so it could never open: logged, the waits were let through and
//                              every task ran to its end, but what the kernel wrote is void
int32_t runKernel(ThreadPool& pool, int32_t processorCount, HostKernel kernel, void* const* args,
                  int32_t argCount, orv_dim3 grid, orv_dim3 block, uint32_t sharedMemory);

}  // namespace orv::host

// Waits on the barrier named by `handle` (a task's boost::fibers::barrier). Defined with C
// linkage and not exported: kernel libraries wait through orv::host::barrierWait instead.
extern "C" __attribute__((visibility("hidden"))) void _cpu_barrier(void* handle);
