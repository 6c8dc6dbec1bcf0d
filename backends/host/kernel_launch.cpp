#include "backends/host/kernel_launch.h"

#include <boost/fiber/algo/shared_work.hpp>
#include <boost/fiber/barrier.hpp>
#include <boost/fiber/fiber.hpp>
#include <boost/fiber/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "backends/host/fiber_stack_pool.h"
#include "backends/host/host_log.h"
#include "backends/host/physical_memory.h"
#include "backends/host/spin_wait.h"
#include "backends/host/thread_pool.h"

namespace orv::host {

namespace {

// How long the launching thread spins on a task's future before it sleeps on it: short
// launches end within microseconds, and a sleeping launcher costs a futex wake-up each.
constexpr auto kResultSpin = std::chrono::microseconds(50);

constexpr std::size_t kScratchAlignment = 64;

// What a launch shares read-only with its tasks. It lives in runKernel's frame, which waits
// for every task it queued.
struct Launch {
    HostKernel kernel;
    void* params[kKernelParameters];  // the bound arguments, the geometry, then null
    int32_t paramCount;               // bound arguments + 1
    LaunchGeometry geometry;
    int64_t blocks;
    int64_t slice;
    uint64_t scratchPerTask;
    std::byte* scratch;  // null without shared memory
};

// One task: its slice, its part of the scratch area and the barrier of its work-items.
struct Task {
    Task(const Launch& launch, int32_t index)
        : launch(launch),
          // An empty last slice starts at index x slice, above its end, unless that does not
          // fit 32 bits (only with far more tasks than processors): then it starts at the
          // largest block number, still above its end.
          blockBegin(static_cast<int32_t>(std::min<int64_t>(index * launch.slice, INT32_MAX))),
          blockEnd(static_cast<int32_t>(std::min(index * launch.slice + launch.slice, launch.blocks))),
          scratch(launch.scratch ? launch.scratch + index * launch.scratchPerTask : nullptr),
          barrier(launch.geometry.blockX) {}

    const Launch& launch;
    int32_t blockBegin;
    int32_t blockEnd;
    void* scratch;
    boost::fibers::barrier barrier;
};

// A worker's fiber list, reused from task to task like its stacks.
thread_local std::vector<boost::fibers::fiber> t_fibers;

// The trailing parameters past position 31 are not passed.
void setParameter(void** call, int32_t position, void* value) {
    if (position < kKernelParameters) call[position] = value;
}

template <std::size_t... I>
void invokeKernel(HostKernel kernel, void* const* call, std::index_sequence<I...>) {
    kernel(call[I]...);
}

void runWorkItem(Task& task, int32_t x) {
    WorkItemInfo info{task.blockBegin, task.blockEnd, x, 0, 0};
    void* call[kKernelParameters];
    std::copy_n(task.launch.params, kKernelParameters, call);
    const int32_t n = task.launch.paramCount;
    setParameter(call, n, &info);
    setParameter(call, n + 1, task.scratch);
    setParameter(call, n + 2, &task.barrier);
    invokeKernel(task.launch.kernel, call, std::make_index_sequence<kKernelParameters>{});
}

void runTask(const Launch& launch, int32_t index) {
    // Taken first on this thread, so the pool outlives Boost.Fiber's per-thread state.
    FiberStackPool& stacks = FiberStackPool::local();
    const std::size_t items = launch.geometry.blockX;
    // Every stack and fiber slot is had before the first fiber starts: a task that stopped
    // part-way would leave its started work-items waiting at a barrier that never fills.
    stacks.reserve(items);
    t_fibers.reserve(items);
    Task task(launch, index);
    for (std::size_t x = 0; x < items; ++x) {
        t_fibers.emplace_back(std::allocator_arg, stacks.allocator(),
                              [&task, x] { runWorkItem(task, static_cast<int32_t>(x)); });
    }
    for (boost::fibers::fiber& fiber : t_fibers) fiber.join();
    t_fibers.clear();
    // The fibers that ended last may still be held by the scheduler's list of ended fibers;
    // one pass of its dispatcher releases them, which puts their stacks back into the pool.
    boost::this_fiber::yield();
    stacks.trim();
}

struct AlignedFree {
    void operator()(std::byte* p) const {
        ::operator delete(p, std::align_val_t{kScratchAlignment});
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

    Scratch scratch;
    if (sharedMemory != 0 && block.x != 0) {
        launch.scratchPerTask = scratchPerTask(sharedMemory, block.x);
        uint64_t bytes = 0;
        if (!__builtin_mul_overflow(launch.scratchPerTask, static_cast<uint64_t>(tasks), &bytes) &&
            bytes <= physicalMemoryBytes()) {
            scratch.reset(static_cast<std::byte*>(
                ::operator new(bytes, std::align_val_t{kScratchAlignment}, std::nothrow)));
        }
        if (!scratch) {
            CPU_LOG(err, "No scratch area of {} x {} bytes", tasks, launch.scratchPerTask);
            return ORV_OutOfResources;
        }
        launch.scratch = scratch.get();
    }

    CPU_LOG(info, "global_size: {}, thread_count: {}, max_threads: {}, consecutive_blocks: {}",
            blocks, processors, tasks, launch.slice);
    // Work-items are fibers along x: with none, a task has nothing to run (and no barrier can
    // be made for zero participants), so no task is queued.
    if (block.x == 0) return ORV_Success;

    boost::fibers::use_scheduling_algorithm<boost::fibers::algo::shared_work>();

    int32_t status = ORV_Success;
    std::vector<std::future<void>> done;
    try {
        done.reserve(static_cast<std::size_t>(tasks));
        for (int64_t i = 0; i < tasks; ++i) {
            done.push_back(pool.enqueue([&launch, i] { runTask(launch, static_cast<int32_t>(i)); }));
        }
    } catch (const std::exception& e) {
        CPU_LOG(err, "Kernel task {} could not be queued: {}", done.size(), e.what());
        status = ORV_OutOfResources;
    }
    // Every queued task reads `launch` from this frame, so all of them are waited for, and
    // each future is read: a task that failed (no stack, no memory) fails the launch.
    for (std::size_t i = 0; i < done.size(); ++i) {
        waitSpinning(done[i], kResultSpin);
        try {
            done[i].get();
        } catch (const std::exception& e) {
            CPU_LOG(err, "Kernel task {} failed: {}", i, e.what());
            status = ORV_OutOfResources;
        } catch (...) {
            CPU_LOG(err, "Kernel task {} failed", i);
            status = ORV_OutOfResources;
        }
    }
    return status;
}

}  // namespace orv::host

extern "C" void _cpu_barrier(void* handle) { orv::host::barrierWait(handle); }
