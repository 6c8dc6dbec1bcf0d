#include "backends/host/kernel_launch.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/fiber/barrier.hpp>
#include <boost/fiber/operations.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "backends/host/host_log.h"
#include "backends/host/host_trace.h"
#include "backends/host/physical_memory.h"
#include "backends/host/thread_pool.h"
#include "backends/host/work_item_fibers.h"

namespace orv::host {

namespace {

// How long the launching thread spins on the launch's future before it sleeps: waking a
// sleeping launcher costs it tens of microseconds after the last task on a virtual machine,
// and the pool keeps the spin from holding a processor whose worker has a task to start.
constexpr auto kResultSpin = std::chrono::microseconds(200);

constexpr std::size_t kScratchAlignment = 64;

// What a launch shares with its tasks, read-only but for the flag a stalled task sets. It
// lives in runKernel's frame, which waits for every task it queued, on cache lines of its
// own: every task reads it while the launching thread waits next to it.
struct alignas(64) Launch {
    HostKernel kernel;
    void* params[kKernelParameters];  // the bound arguments, the geometry, then null
    int32_t paramCount;               // bound arguments + 1
    LaunchGeometry geometry;
    int64_t blocks;
    int64_t slice;
    uint64_t scratchPerTask;
    std::byte* scratch;  // null without shared memory
    std::uint64_t traceId;
    // Set by a task whose work-items waited at the barrier unequally often.
    std::atomic<bool> stalled;
};

// One task: its slice, its part of the scratch area, the barrier of its work-items, and the
// call parameters they share, kept on the worker's stack for the whole task.
struct Task {
    Task(const Launch& launch, int32_t index)
        : kernel(launch.kernel),
          workItemPosition(launch.paramCount),
          // An empty last slice starts at index x slice, above its end, unless that does not
          // fit 32 bits (only with far more tasks than processors): then it starts at the
          // largest block number, still above its end.
          blockBegin(static_cast<int32_t>(std::min<int64_t>(index * launch.slice, INT32_MAX))),
          blockEnd(
              static_cast<int32_t>(std::min(index * launch.slice + launch.slice, launch.blocks))),
          barrier(launch.geometry.blockX) {
        std::copy_n(launch.params, kKernelParameters, call);
        void* scratch = launch.scratch ? launch.scratch + index * launch.scratchPerTask : nullptr;
        // Past position 31 the trailing parameters are not passed.
        if (workItemPosition + 1 < kKernelParameters) call[workItemPosition + 1] = scratch;
        if (workItemPosition + 2 < kKernelParameters) call[workItemPosition + 2] = &barrier;
    }

    HostKernel kernel;
    int32_t workItemPosition;  // where the WorkItemInfo pointer goes: bound arguments + 1
    int32_t blockBegin;
    int32_t blockEnd;
    boost::fibers::barrier barrier;
    // Shared by the work-items: each one puts its WorkItemInfo in before its call, which takes
    // the values as they are then (work-items run one at a time on the task's thread).
    void* call[kKernelParameters];
};

template <std::size_t... I>
void invokeKernel(HostKernel kernel, void* const* call, std::index_sequence<I...>) {
    kernel(call[I]...);
}

void runWorkItem(void* context, std::size_t x) {
    Task& task = *static_cast<Task*>(context);
    WorkItemInfo info{task.blockBegin, task.blockEnd, static_cast<int32_t>(x), 0, 0};
    if (task.workItemPosition < kKernelParameters) task.call[task.workItemPosition] = &info;
    invokeKernel(task.kernel, task.call, std::make_index_sequence<kKernelParameters>{});
}

// The kernel's symbol name where the loader knows it, else its address as the launch logs it.
std::string kernelName(HostKernel kernel) {
    Dl_info symbol{};
    void* address = reinterpret_cast<void*>(kernel);
    if (dladdr(address, &symbol) != 0 && symbol.dli_sname && symbol.dli_saddr == address)
        return symbol.dli_sname;
    return fmt::format("{:x}", reinterpret_cast<uintptr_t>(kernel));
}

void runTask(Launch& launch, int32_t index) {
    Task task(launch, index);
    const TaskTrace traced(launch.traceId, task.blockBegin, task.blockEnd, launch.geometry.blockX);
    const WorkItemFibers::Stall stall =
        WorkItemFibers::local().run(launch.geometry.blockX, runWorkItem, &task, task.barrier);
    if (stall) [[unlikely]] {
        CPU_LOG(err,
                "Kernel {}, blocks [{}, {}): {} work-items ended while {} waited at the barrier, "
                "which could not open; the waits were let through and the launch fails",
                kernelName(launch.kernel), task.blockBegin, task.blockEnd, stall.ended,
                stall.waiting);
        launch.stalled.store(true, std::memory_order_relaxed);
    }
}

struct AlignedFree {
    void operator()(std::byte* p) const {
        ::operator delete (p, std::align_val_t{kScratchAlignment});
    }
};
using Scratch = std::unique_ptr<std::byte, AlignedFree>;

// Block shared memory rounded up to 64 bytes, then 64 bytes per work-item; in 64 bits, as
// neither part fits 32 bits at the extremes.
uint64_t scratchPerTask(uint32_t sharedMemory, uint32_t blockX) {
    const uint64_t shared = (uint64_t{sharedMemory} + 63) / 64 * 64;
    return shared + 64 * uint64_t{blockX};
}

// The block count, or -1 when it does not fit a signed 32-bit integer.
int64_t countBlocks(orv_dim3 grid) {
    uint64_t blocks = 0;
    if (__builtin_mul_overflow(uint64_t{grid.x} * grid.y, uint64_t{grid.z}, &blocks) ||
        blocks > INT32_MAX)
        return -1;
    return static_cast<int64_t>(blocks);
}

}  // namespace

int32_t runKernel(ThreadPool& pool, int32_t processorCount, HostKernel kernel, void* const* args,
                  int32_t argCount, orv_dim3 grid, orv_dim3 block, uint32_t sharedMemory) {
    LaunchTrace traced;
    // A grid with an empty extent has no block to run, and no slice length to compute.
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return ORV_Success;
    const int64_t blocks = countBlocks(grid);
    if (blocks < 0) {
        CPU_LOG(err, "Grid {} x {} x {} has more blocks than a signed 32-bit count holds", grid.x,
                grid.y, grid.z);
        return ORV_InvalidGlobalWorkSize;
    }

    Launch launch{};
    launch.kernel = kernel;
    std::copy_n(args, argCount, launch.params);
    launch.params[argCount] = &launch.geometry;
    launch.paramCount = argCount + 1;
    launch.geometry = {grid.x, grid.y, grid.z, block.x, block.y, block.z};
    // The runtime always has a worker; a count below one is taken as one.
    const int64_t processors = std::max(processorCount, 1);
    const int64_t tasks = std::min(blocks, processors);
    launch.blocks = blocks;
    launch.slice = (blocks + tasks - 1) / tasks;
    launch.traceId = traced.id();
    traced.describe(kernel, blocks, tasks, launch.slice, block.x);

    Scratch scratch;
    if (sharedMemory != 0 && block.x != 0) {
        launch.scratchPerTask = scratchPerTask(sharedMemory, block.x);
        uint64_t bytes = 0;
        if (!__builtin_mul_overflow(launch.scratchPerTask, static_cast<uint64_t>(tasks), &bytes) &&
            bytes <= physicalMemoryBytes()) {
            scratch.reset(static_cast<std::byte*>(
                ::operator new (bytes, std::align_val_t{kScratchAlignment}, std::nothrow)));
        }
        if (!scratch) {
            CPU_LOG(err, "No scratch area of {} x {} bytes", tasks, launch.scratchPerTask);
            return ORV_OutOfResources;
        }
        launch.scratch = scratch.get();
    }

    CPU_LOG(info, "global_size: {}, thread_count: {}, max_threads: {}, consecutive_blocks: {}",
            blocks, processors, tasks, launch.slice);
    // Work-items lie along x: with none, a task has nothing to run (and no barrier can
    // be made for zero participants), so no task is queued.
    if (block.x == 0) return ORV_Success;

    // The tasks go in as one batch: they start on all idle workers at once.
    const WaitTrace waiting(launch.traceId);
    std::future<void> done;
    try {
        done = pool.enqueueBatch(static_cast<std::size_t>(tasks), [&launch](std::size_t i) {
            runTask(launch, static_cast<int32_t>(i));
        });
    } catch (const std::exception& e) {
        CPU_LOG(err, "Kernel tasks could not be queued: {}", e.what());
        return ORV_OutOfResources;
    }
    // Every task reads `launch` from this frame: the launch ends only when all have. The
    // future is read, not only waited for: a task that failed (no stack, no memory) fails
    // the launch.
    pool.wait(done, kResultSpin);
    int32_t status = ORV_Success;
    try {
        done.get();
    } catch (const std::exception& e) {
        CPU_LOG(err, "Kernel task failed: {}", e.what());
        status = ORV_OutOfResources;
    } catch (...) {
        CPU_LOG(err, "Kernel task failed");
        status = ORV_OutOfResources;
    }
    // A launch that could only end by letting waits through did not run the kernel as written.
    if (status == ORV_Success && launch.stalled.load(std::memory_order_relaxed))
        status = ORV_InvalidCommand;
    return status;
}

}  // namespace orv::host

extern "C" void _cpu_barrier(void* handle) { orv::host::barrierWait(handle); }
