#include "backends/host/kernel_launch.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/fiber/barrier.hpp>
#include <boost/fiber/fiber.hpp>
#include <boost/fiber/mutex.hpp>
#include <boost/fiber/operations.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backends/host/fiber_stack_pool.h"
#include "backends/host/thread_pool.h"
#include "backends/host/work_item_fibers.h"
#include "log/log_manager.h"
#include "tests/host/launch_kernels/barrier_rounds.h"
#include "tests/host/launch_kernels/unequal_waits.h"
#include "tests/support/log_tail.h"
#include "tests/support/thread_state.h"

namespace {

using orv::host::FiberStackPool;
using orv::host::HostKernel;
using orv::host::kKernelParameters;
using orv::host::LaunchGeometry;
using orv::host::ThreadPool;
using orv::host::WorkItemFibers;
using orv::host::WorkItemInfo;

orv_dim3 dim(uint32_t x, uint32_t y = 1, uint32_t z = 1) { return orv_dim3{x, y, z}; }

// A kernel of a library built with orv_add_host_kernel, loaded as the backend loads one.
HostKernel loadKernel(const char* path, const char* name) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    void* symbol = dlsym(library, name);
    EXPECT_NE(symbol, nullptr) << name << " in " << path;
    return reinterpret_cast<HostKernel>(symbol);
}

// What the recording kernels saw, call by call, from any worker.
struct CallRecord {
    void* raw[kKernelParameters];
    LaunchGeometry geometry;
    bool hasItem;
    WorkItemInfo item;
    std::thread::id thread;
};

struct CallLog {
    int32_t boundArgs = 0;
    std::mutex mutex;
    std::vector<CallRecord> calls;
} g_log;

void recordCall(const orv::host::KernelParams& p) {
    CallRecord record{};
    std::copy_n(p.values, kKernelParameters, record.raw);
    record.geometry = *p.geometry(g_log.boundArgs);
    if (const WorkItemInfo* item = p.workItem(g_log.boundArgs)) {
        record.hasItem = true;
        record.item = *item;
    }
    record.thread = std::this_thread::get_id();
    std::lock_guard lock(g_log.mutex);
    g_log.calls.push_back(record);
}

ORV_HOST_KERNEL(record_call, p) { recordCall(p); }

// Work-item 0 of each task fills its task's whole scratch part (argument 0: the part's size):
// a part shorter than that runs into the next one or past the area, which the address
// sanitizer reports.
ORV_HOST_KERNEL(fill_scratch, p) {
    constexpr int m = 1;
    const uint64_t bytes = *p.arg<const uint64_t>(0);
    if (p.workItem(m)->threadX == 0 && p.scratch(m)) std::memset(p.scratch(m), 0xA5, bytes);
    recordCall(p);
}

ORV_HOST_KERNEL(barrier_rounds_local, p) { launch_kernels::barrierRounds<_cpu_barrier>(p); }
ORV_HOST_KERNEL(unequal_waits_local, p) { launch_kernels::unequalWaits<_cpu_barrier>(p); }

class KernelLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.boundArgs = 0;
        g_log.calls.clear();
    }

    int32_t run(HostKernel kernel, std::vector<void*> args, orv_dim3 grid, orv_dim3 block,
                uint32_t sharedMemory = 0, int32_t processors = 4) {
        g_log.boundArgs = static_cast<int32_t>(args.size());
        return orv::host::runKernel(pool, processors, kernel, args.data(),
                                    static_cast<int32_t>(args.size()), grid, block, sharedMemory);
    }

    // A small launch that must work, whatever failed before it.
    void expectHealthy() {
        g_log.calls.clear();
        EXPECT_EQ(run(record_call, {}, dim(4), dim(8)), ORV_Success);
        EXPECT_EQ(g_log.calls.size(), 32u);
        g_log.calls.clear();
    }

    ThreadPool pool{4};
};

using Slices = std::map<std::pair<int32_t, int32_t>, std::vector<CallRecord>>;

Slices bySlice() {
    Slices slices;
    for (const CallRecord& c : g_log.calls)
        slices[{c.item.blockBegin, c.item.blockEnd}].push_back(c);
    return slices;
}

// The process's mapped address space, as the address-space limit counts it.
std::size_t virtualMemoryBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

void* marker(int k) { return reinterpret_cast<void*>(uintptr_t{0x1000} + 16 * uintptr_t(k)); }

// Positions 0..m-1 hold the bound arguments, then the geometry, the work-item record, the
// scratch pointer and the barrier handle while they fit in 32; the rest are null.
TEST_F(KernelLaunch, ParameterLayoutForBoundArgumentCounts) {
    for (int32_t m : {0, 1, 28, 29, 30, 31}) {
        SCOPED_TRACE("bound arguments: " + std::to_string(m));
        std::vector<void*> args;
        for (int k = 0; k < m; ++k) args.push_back(marker(k));
        g_log.calls.clear();
        ASSERT_EQ(run(record_call, args, dim(2), dim(3), 100, 2), ORV_Success);
        ASSERT_EQ(g_log.calls.size(), 6u);

        std::map<int32_t, std::set<void*>> scratchOf, barrierOf;
        std::map<int32_t, std::thread::id> threadOf;
        for (const CallRecord& c : g_log.calls) {
            for (int k = 0; k < m; ++k) EXPECT_EQ(c.raw[k], marker(k)) << "position " << k;
            EXPECT_EQ(c.raw[m], g_log.calls[0].raw[m]) << "one geometry per launch";
            EXPECT_EQ(c.geometry.gridX, 2u);
            EXPECT_EQ(c.geometry.gridY, 1u);
            EXPECT_EQ(c.geometry.blockX, 3u);
            EXPECT_EQ(c.geometry.blockZ, 1u);
            EXPECT_EQ(c.hasItem, m + 1 < kKernelParameters);
            EXPECT_EQ(orv::host::scratchPointer(c.raw, m),
                      m + 2 < kKernelParameters ? c.raw[m + 2] : nullptr);
            EXPECT_EQ(orv::host::barrierHandle(c.raw, m),
                      m + 3 < kKernelParameters ? c.raw[m + 3] : nullptr);
            if (m + 2 < kKernelParameters) {
                EXPECT_NE(c.raw[m + 2], nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(c.raw[m + 2]) % 64, 0u);
            }
            if (m + 3 < kKernelParameters) {
                EXPECT_NE(c.raw[m + 3], nullptr);
            }
            for (int k = m + 4; k < kKernelParameters; ++k)
                EXPECT_EQ(c.raw[k], nullptr) << "position " << k;
            if (c.hasItem) {
                scratchOf[c.item.blockBegin].insert(orv::host::scratchPointer(c.raw, m));
                barrierOf[c.item.blockBegin].insert(orv::host::barrierHandle(c.raw, m));
                threadOf[c.item.blockBegin] = c.thread;
            }
        }
        if (m + 3 < kKernelParameters) {
            // Each task hands one scratch part and one barrier to all its work-items.
            ASSERT_EQ(scratchOf.size(), 2u);
            for (int32_t task : {0, 1}) {
                EXPECT_EQ(scratchOf[task].size(), 1u);
                EXPECT_EQ(barrierOf[task].size(), 1u);
            }
            EXPECT_NE(*scratchOf[0].begin(), *scratchOf[1].begin());
            // Tasks that ran at the same time on two workers had two barriers (one worker
            // running both in turn may reuse the address).
            if (threadOf[0] != threadOf[1]) {
                EXPECT_NE(*barrierOf[0].begin(), *barrierOf[1].begin());
            }
        }
    }
}

struct SliceCase {
    orv_dim3 grid;
    orv_dim3 block;
    int32_t processors;
    std::vector<std::pair<int32_t, int32_t>> slices;
};

// T = min(B, P) tasks of C = ceil(B / T) blocks; a last slice may be empty, begin above end.
TEST_F(KernelLaunch, SlicesFollowBlockAndProcessorCounts) {
    const SliceCase cases[] = {
        {dim(10), dim(1), 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {dim(9), dim(2), 6, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 9}, {10, 9}}},
        {dim(3), dim(1), 8, {{0, 1}, {1, 2}, {2, 3}}},
        {dim(1), dim(3), 4, {{0, 1}}},
        {dim(2, 3, 2), dim(3), 5, {{0, 3}, {3, 6}, {6, 9}, {9, 12}, {12, 12}}},
        {dim(16), dim(4, 2, 1), 4, {{0, 4}, {4, 8}, {8, 12}, {12, 16}}},
        {dim(5), dim(2), 1, {{0, 5}}},
        {dim(7), dim(1), 0, {{0, 7}}},  // a processor count below one counts as one
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE("grid " + std::to_string(c.grid.x) + "x" + std::to_string(c.grid.y) + "x" +
                     std::to_string(c.grid.z) + ", P " + std::to_string(c.processors));
        g_log.calls.clear();
        ASSERT_EQ(run(record_call, {}, c.grid, c.block, 0, c.processors), ORV_Success);
        const Slices slices = bySlice();
        std::vector<std::pair<int32_t, int32_t>> seen;
        for (const auto& [slice, calls] : slices) {
            seen.push_back(slice);
            // One call per work-item along x, all on the task's one worker thread.
            std::set<int32_t> items;
            for (const CallRecord& call : calls) {
                items.insert(call.item.threadX);
                EXPECT_EQ(call.item.threadY, 0);
                EXPECT_EQ(call.item.threadZ, 0);
                EXPECT_EQ(call.thread, calls[0].thread);
                EXPECT_EQ(call.geometry.blockY, c.block.y);
            }
            EXPECT_EQ(calls.size(), c.block.x);
            EXPECT_EQ(items.size(), c.block.x);
            EXPECT_EQ(*items.rbegin(), static_cast<int32_t>(c.block.x) - 1);
        }
        EXPECT_EQ(seen, c.slices);
    }
}

struct BarrierCase {
    uint32_t blocks;
    uint32_t items;
    uint32_t rounds;
    int32_t processors;
};

// No work-item returns from a wait before every work-item of its task has arrived, through
// several waits per block and several blocks per slice, waiting either through the backend's
// _cpu_barrier or through the SDK helper from a separately built library.
TEST_F(KernelLaunch, BarrierHoldsEveryWorkItemOfTheTask) {
    const BarrierCase cases[] = {
        {1, 4, 1, 1}, {8, 3, 2, 2}, {5, 16, 3, 2}, {9, 5, 1, 6}, {40, 64, 2, 4}, {3, 1, 2, 8},
    };
    const HostKernel library = loadKernel(ORV_LAUNCH_KERNELS, "barrier_rounds");
    ASSERT_NE(library, nullptr);
    for (HostKernel kernel : {HostKernel{barrier_rounds_local}, library}) {
        for (const BarrierCase& c : cases) {
            SCOPED_TRACE(std::string(kernel == library ? "library" : "local") + ": " +
                         std::to_string(c.blocks) + " blocks of " + std::to_string(c.items) + ", " +
                         std::to_string(c.rounds) + " waits, P " + std::to_string(c.processors));
            const uint32_t tasks = std::min<uint32_t>(c.blocks, c.processors);
            launch_kernels::BarrierLog log;
            log.slice = static_cast<int32_t>((c.blocks + tasks - 1) / tasks);
            uint32_t rounds = c.rounds;
            ASSERT_EQ(run(kernel, {&log, &rounds}, dim(c.blocks), dim(c.items), 0, c.processors),
                      ORV_Success);
            EXPECT_EQ(log.early.load(), 0);
            EXPECT_EQ(log.calls.load(), static_cast<int32_t>(tasks * c.items));
            EXPECT_EQ(log.waits.load(), static_cast<int32_t>(c.blocks * c.rounds * c.items));
        }
    }
}

struct UnequalCase {
    uint32_t shape;
    uint32_t blocks;
    uint32_t items;
    int32_t processors;
};

// Waits that every work-item of a launch makes, by the kernel's shape.
int32_t unequalWaitCount(const UnequalCase& c) {
    const uint32_t perBlock = c.shape == launch_kernels::kTwice ? c.items + 1 : (c.items + 1) / 2;
    return static_cast<int32_t>(c.blocks * perBlock);
}

// Work-items that wait at the barrier unequally often leave it short of arrivals that never
// come: the launch is refused instead of hanging, every wait returns and every call ends, in
// one block or several per slice, one task or several, waiting through _cpu_barrier or on the
// handle from a separately built library. Correct launches on the same pool then still hold.
TEST_F(KernelLaunch, UnequalBarrierWaitsFailTheLaunch) {
    using launch_kernels::kBranch;
    using launch_kernels::kTwice;
    const UnequalCase cases[] = {
        {kBranch, 1, 2, 1}, {kBranch, 3, 5, 2}, {kBranch, 8, 257, 4}, {kBranch, 4, 4, 4},
        {kTwice, 1, 2, 1},  {kTwice, 6, 3, 4},  {kTwice, 4, 257, 4},  {kTwice, 9, 16, 2},
    };
    const HostKernel library = loadKernel(ORV_LAUNCH_KERNELS, "unequal_waits");
    ASSERT_NE(library, nullptr);
    for (HostKernel kernel : {HostKernel{unequal_waits_local}, library}) {
        for (const UnequalCase& c : cases) {
            SCOPED_TRACE(std::string(kernel == library ? "library" : "local") + ": shape " +
                         std::to_string(c.shape) + ", " + std::to_string(c.blocks) + " blocks of " +
                         std::to_string(c.items) + ", P " + std::to_string(c.processors));
            const uint32_t tasks = std::min<uint32_t>(c.blocks, c.processors);
            launch_kernels::UnequalLog log;
            uint32_t shape = c.shape;
            EXPECT_EQ(run(kernel, {&log, &shape}, dim(c.blocks), dim(c.items), 0, c.processors),
                      ORV_InvalidCommand);
            EXPECT_EQ(log.ended.load(), static_cast<int32_t>(tasks * c.items));
            EXPECT_EQ(log.waits.load(), unequalWaitCount(c));
        }
    }
    for (const BarrierCase& c : {BarrierCase{8, 3, 2, 2}, BarrierCase{40, 257, 2, 4}}) {
        const uint32_t tasks = std::min<uint32_t>(c.blocks, c.processors);
        launch_kernels::BarrierLog log;
        log.slice = static_cast<int32_t>((c.blocks + tasks - 1) / tasks);
        uint32_t rounds = c.rounds;
        ASSERT_EQ(run(barrier_rounds_local, {&log, &rounds}, dim(c.blocks), dim(c.items), 0,
                      c.processors),
                  ORV_Success);
        EXPECT_EQ(log.early.load(), 0);
        EXPECT_EQ(log.waits.load(), static_cast<int32_t>(c.blocks * c.rounds * c.items));
    }
    expectHealthy();
}

// A work-item that blocks on a fiber mutex another thread holds, after the others of its block
// have ended, waits for that thread, not at the barrier: nothing is a stall, and the launch
// ends normally once the mutex is free.
struct CrossThreadLock {
    boost::fibers::mutex mutex;
    std::atomic<pid_t> blocked{0};  // the worker thread of the work-item about to lock
    std::atomic<int32_t> ended{0};
};
CrossThreadLock g_crossThread;

ORV_HOST_KERNEL(lock_held_elsewhere, p) {
    if (p.workItem(0)->threadX == 1) {
        g_crossThread.blocked = static_cast<pid_t>(syscall(SYS_gettid));
        std::lock_guard lock(g_crossThread.mutex);
    }
    g_crossThread.ended.fetch_add(1);
}

TEST_F(KernelLaunch, AWorkItemWaitingForAnotherThreadIsNoStall) {
    g_crossThread.mutex.lock();
    int32_t status = 1;
    std::thread launcher([&] { status = run(lock_held_elsewhere, {}, dim(1), dim(3), 0, 1); });
    // The mutex is let go only once the worker sleeps with the work-item blocked on it, where a
    // stall would have been declared.
    pid_t worker = 0;
    while ((worker = g_crossThread.blocked.load()) == 0) std::this_thread::yield();
    while (!asleepUntilWoken(worker)) std::this_thread::yield();
    g_crossThread.mutex.unlock();
    launcher.join();
    EXPECT_EQ(status, ORV_Success);
    EXPECT_EQ(g_crossThread.ended.load(), 3);
    expectHealthy();
}

struct ScratchCase {
    uint32_t sharedMemory;
    uint32_t items;
    uint64_t perTask;  // 0: no scratch area
};

// Each task's part is the shared memory rounded up to 64 bytes plus 64 bytes per work-item,
// the parts follow each other in task order, and each starts on a 64-byte boundary.
TEST_F(KernelLaunch, ScratchPartsPerTask) {
    const ScratchCase cases[] = {
        {100, 32, 2176}, {64, 1, 128}, {1, 3, 256}, {128, 2, 256}, {4000, 5, 4352}, {0, 4, 0},
    };
    for (const ScratchCase& c : cases) {
        SCOPED_TRACE("shared " + std::to_string(c.sharedMemory) + ", items " +
                     std::to_string(c.items));
        g_log.calls.clear();
        uint64_t bytes = c.perTask;
        ASSERT_EQ(run(fill_scratch, {&bytes}, dim(4), dim(c.items), c.sharedMemory), ORV_Success);
        ASSERT_EQ(g_log.calls.size(), 4u * c.items);
        std::map<int32_t, std::set<uintptr_t>> parts;
        for (const CallRecord& call : g_log.calls) {
            parts[call.item.blockBegin].insert(reinterpret_cast<uintptr_t>(call.raw[3]));
        }
        ASSERT_EQ(parts.size(), 4u);
        uintptr_t previous = 0;
        for (const auto& [begin, pointers] : parts) {
            ASSERT_EQ(pointers.size(), 1u) << "task at block " << begin;
            const uintptr_t part = *pointers.begin();
            if (c.perTask == 0) {
                EXPECT_EQ(part, 0u);
                continue;
            }
            EXPECT_EQ(part % 64, 0u);
            if (begin > 0) {
                EXPECT_EQ(part - previous, c.perTask);
            }
            previous = part;
        }
    }
}

// An empty extent, or no work-items along x, runs nothing and succeeds.
TEST_F(KernelLaunch, EmptyLaunchesRunNothing) {
    const std::pair<orv_dim3, orv_dim3> cases[] = {
        {dim(0), dim(4)},
        {dim(4, 0), dim(4)},
        {dim(4, 1, 0), dim(4)},
        {dim(0, 0, 0), dim(0)},
        {dim(0, 70000, 70000), dim(1)},
        {dim(4), dim(0, 4, 4)},
    };
    for (const auto& [grid, block] : cases) {
        for (uint32_t shared : {0u, 100u}) {
            g_log.calls.clear();
            EXPECT_EQ(run(record_call, {}, grid, block, shared), ORV_Success);
            EXPECT_TRUE(g_log.calls.empty());
        }
    }
    expectHealthy();
}

ORV_HOST_KERNEL(last_block, p) {
    std::atomic<int32_t>& last = *p.arg<std::atomic<int32_t>>(0);
    const int32_t end = p.workItem(1)->blockEnd;
    int32_t seen = last.load();
    while (end > seen && !last.compare_exchange_weak(seen, end)) {
    }
}

// Block counts are computed without overflow: the largest signed 32-bit count runs, one more
// is refused before anything runs.
TEST_F(KernelLaunch, BlockCountMustFitSigned32Bits) {
    const std::pair<orv_dim3, int32_t> cases[] = {
        {dim(INT32_MAX), ORV_Success},
        {dim(46341, 46340), ORV_Success},
        {dim(65536, 32768), ORV_InvalidGlobalWorkSize},
        {dim(2, 2, 0x20000000), ORV_InvalidGlobalWorkSize},
        {dim(UINT32_MAX, UINT32_MAX, UINT32_MAX), ORV_InvalidGlobalWorkSize},
        {dim(UINT32_MAX), ORV_InvalidGlobalWorkSize},
    };
    for (const auto& [grid, status] : cases) {
        SCOPED_TRACE(std::to_string(grid.x) + "x" + std::to_string(grid.y) + "x" +
                     std::to_string(grid.z));
        std::atomic<int32_t> last{-1};
        EXPECT_EQ(run(last_block, {&last}, grid, dim(1)), status);
        if (status == ORV_Success) {
            EXPECT_EQ(last.load(), int64_t{grid.x} * grid.y * grid.z);
        } else {
            EXPECT_EQ(last.load(), -1);
        }
    }
}

struct ResourceCase {
    const char* what;
    orv_dim3 grid;
    uint32_t items;
    uint32_t sharedMemory;
    int32_t processors;
};

// A launch whose stacks or scratch area cannot be had fails with ORV_OutOfResources before any
// work-item runs, and the next launch works.
TEST_F(KernelLaunch, OutOfResourcesLeavesThePoolWorking) {
    const auto budget =
        static_cast<uint32_t>(std::min<std::size_t>(FiberStackPool::stackBudget() + 1, UINT32_MAX));
    const ResourceCase cases[] = {
        {"2^31 work-items", dim(2), 0x80000000u, 0, 2},
        {"more stacks than the budget", dim(1), budget, 0, 1},
        {"more work-items than 32 bits", dim(3), UINT32_MAX, 0, 4},
        {"scratch beyond physical memory", dim(4096), 1, UINT32_MAX, 4096},
        {"scratch beyond 64 bits", dim(INT32_MAX), UINT32_MAX, UINT32_MAX, INT32_MAX},
    };
    for (const ResourceCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_log.calls.clear();
        const std::size_t mapped = FiberStackPool::mappedStacks();
        EXPECT_EQ(run(record_call, {}, c.grid, dim(c.items), c.sharedMemory, c.processors),
                  ORV_OutOfResources);
        EXPECT_TRUE(g_log.calls.empty());
        EXPECT_EQ(FiberStackPool::mappedStacks(), mapped) << "the refused stacks are not kept";
        expectHealthy();
    }
}

// Work-item fibers and their stacks stay with their worker while it is busy: once a worker has
// run a block size, further launches of it or of smaller blocks map no stack. A larger block
// than the retained count ends its extra fibers after every task; their stacks stay mapped,
// with their pages given back, and the next such launch reuses them instead of mapping more.
TEST_F(KernelLaunch, WorkItemFibersAreKeptPerWorker) {
    ThreadPool single(1);
    // Every work-item waits, so that each has a fiber of its own.
    auto launch = [&](uint32_t items) {
        launch_kernels::BarrierLog log;
        log.slice = 3;
        uint32_t rounds = 1;
        void* args[] = {&log, &rounds};
        const int32_t status =
            orv::host::runKernel(single, 1, barrier_rounds_local, args, 2, dim(3), dim(items), 0);
        EXPECT_EQ(log.waits.load(), static_cast<int32_t>(3 * items));
        return status;
    };
    const std::size_t before = FiberStackPool::mappedStacks();
    ASSERT_EQ(launch(64), ORV_Success);
    EXPECT_EQ(FiberStackPool::mappedStacks() - before, 64u);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(launch(64), ORV_Success);
        ASSERT_EQ(launch(16), ORV_Success);
    }
    EXPECT_EQ(FiberStackPool::mappedStacks() - before, 64u);

    ASSERT_EQ(launch(WorkItemFibers::kRetained + 300), ORV_Success);
    EXPECT_EQ(FiberStackPool::mappedStacks() - before, WorkItemFibers::kRetained + 300);
    ASSERT_EQ(launch(WorkItemFibers::kRetained + 300), ORV_Success);
    ASSERT_EQ(launch(WorkItemFibers::kRetained), ORV_Success);
    EXPECT_EQ(FiberStackPool::mappedStacks() - before, WorkItemFibers::kRetained + 300);
}

// Whichever fibers a worker kept and whichever it makes, a task's work-items are called in
// order x = 0, 1, ... and each exactly once.
TEST_F(KernelLaunch, WorkItemsRunInOrderAcrossBlockSizes) {
    ThreadPool single(1);
    for (uint32_t items : {3u, 7u, 2u, 12u, 12u, 1u, 9u}) {
        g_log.calls.clear();
        g_log.boundArgs = 0;
        ASSERT_EQ(orv::host::runKernel(single, 1, record_call, nullptr, 0, dim(2), dim(items), 0),
                  ORV_Success);
        std::vector<int32_t> order;
        for (const CallRecord& c : g_log.calls) order.push_back(c.item.threadX);
        std::vector<int32_t> expected(items);
        for (uint32_t x = 0; x < items; ++x) expected[x] = static_cast<int32_t>(x);
        EXPECT_EQ(order, expected) << items << " work-items";
    }
}

// What a task's work-items do, in the order they do it.
enum class Step : uint8_t { Start, Wait, Resume, Work, End };

struct Event {
    int32_t x;
    Step step;
    int32_t block;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    static const char* const names[] = {"start", "wait", "resume", "work", "end"};
    return out << e.x << ':' << names[static_cast<int>(e.step)] << '@' << e.block;
}

struct OrderShape {
    uint32_t blocks;
    int32_t processors;
    uint32_t items;
    uint32_t rounds;  // waits per block
    uint32_t period;  // when not 0, block b waits (b % period) x rounds times
    bool staggered;   // work-items with x + block odd wait before their work, the others after
    bool direct;      // waits with boost::fibers::barrier::wait rather than _cpu_barrier
};

struct OrderLog {
    const OrderShape* shape;
    int32_t slice;
    std::vector<std::vector<Event>> events;                      // per task
    std::vector<std::vector<boost::fibers::fiber::id>> fiberOf;  // per task and work-item
};

void recordOrder(const orv::host::KernelParams& p) {
    constexpr int m = 1;
    OrderLog& log = *p.arg<OrderLog>(0);
    const OrderShape& s = *log.shape;
    const WorkItemInfo& w = *p.workItem(m);
    const auto task = static_cast<std::size_t>(w.blockBegin / log.slice);
    std::vector<Event>& events = log.events[task];
    log.fiberOf[task][w.threadX] = boost::this_fiber::get_id();
    auto wait = [&](int32_t block) {
        events.push_back({w.threadX, Step::Wait, block});
        if (s.direct) {
            static_cast<boost::fibers::barrier*>(p.barrier(m))->wait();
        } else {
            _cpu_barrier(p.barrier(m));
        }
        events.push_back({w.threadX, Step::Resume, block});
    };
    events.push_back({w.threadX, Step::Start, -1});
    for (int32_t block = w.blockBegin; block < w.blockEnd; ++block) {
        const uint32_t waits =
            s.period ? static_cast<uint32_t>(block) % s.period * s.rounds : s.rounds;
        const bool early = s.staggered && (w.threadX + block) % 2 == 1;
        for (uint32_t r = 0; r < waits; ++r) {
            if (early) wait(block);
            events.push_back({w.threadX, Step::Work, block});
            if (!early) wait(block);
        }
        if (waits == 0) events.push_back({w.threadX, Step::Work, block});
    }
    events.push_back({w.threadX, Step::End, -1});
}

ORV_HOST_KERNEL(record_order, p) { recordOrder(p); }

OrderLog orderLog(const OrderShape& s) {
    const uint32_t tasks = std::min<uint32_t>(s.blocks, static_cast<uint32_t>(s.processors));
    OrderLog log{&s, static_cast<int32_t>((s.blocks + tasks - 1) / tasks), {}, {}};
    log.events.resize(tasks);
    log.fiberOf.assign(tasks, std::vector<boost::fibers::fiber::id>(s.items));
    return log;
}

// The reference order: each work-item of a task on a fiber of its own, all made in order on a
// fresh thread and run first come, first served, a fiber until it waits or ends.
std::vector<std::vector<Event>> referenceOrder(const OrderShape& s) {
    OrderLog log = orderLog(s);
    const LaunchGeometry geometry{s.blocks, 1, 1, s.items, 1, 1};
    for (std::size_t task = 0; task < log.events.size(); ++task) {
        std::thread([&] {
            boost::fibers::barrier barrier(s.items);
            const auto begin = static_cast<int32_t>(task) * log.slice;
            const int32_t end = std::min(begin + log.slice, static_cast<int32_t>(s.blocks));
            std::vector<WorkItemInfo> infos(s.items);
            std::vector<boost::fibers::fiber> fibers;
            for (uint32_t x = 0; x < s.items; ++x) {
                infos[x] = {begin, end, static_cast<int32_t>(x), 0, 0};
                fibers.emplace_back([&, x] {
                    orv::host::KernelParams p{};
                    p.values[0] = &log;
                    p.values[1] = const_cast<LaunchGeometry*>(&geometry);
                    p.values[2] = &infos[x];
                    p.values[4] = &barrier;
                    recordOrder(p);
                });
            }
            for (boost::fibers::fiber& f : fibers) f.join();
        }).join();
    }
    return log.events;
}

// Every task's work-items start, wait, resume and end in the reference order, over block
// sizes, waits per block, waits in some blocks only and waits at different places, through
// either wait. A task whose work-items never wait runs them all on one fiber; in one that
// waits, each work-item has a fiber of its own.
TEST_F(KernelLaunch, WorkItemEventsFollowTheReferenceOrder) {
    std::vector<OrderShape> shapes;
    const std::pair<uint32_t, int32_t> grids[] = {{1, 1}, {4, 4}, {9, 6}, {7, 2}};
    const std::pair<uint32_t, uint32_t> waits[] = {{0, 0}, {1, 0}, {2, 0}, {1, 3}, {2, 2}};
    for (uint32_t items : {1u, 2u, 3u, 8u, 33u, 256u})
        for (const auto& [blocks, processors] : grids)
            for (const auto& [rounds, period] : waits)
                for (bool staggered : {false, true})
                    shapes.push_back({blocks, processors, items, rounds, period, staggered,
                                      shapes.size() % 2 == 1});
    for (const OrderShape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.blocks) + " blocks, P " + std::to_string(s.processors) +
                     ", " + std::to_string(s.items) + " work-items, " + std::to_string(s.rounds) +
                     " waits, period " + std::to_string(s.period) +
                     (s.staggered ? ", staggered" : "") + (s.direct ? ", direct" : ""));
        OrderLog log = orderLog(s);
        ASSERT_EQ(run(record_order, {&log}, dim(s.blocks), dim(s.items), 0, s.processors),
                  ORV_Success);
        const std::vector<std::vector<Event>> expected = referenceOrder(s);
        for (std::size_t task = 0; task < expected.size(); ++task) {
            ASSERT_EQ(log.events[task], expected[task]) << "task " << task;
            const bool waited = std::any_of(expected[task].begin(), expected[task].end(),
                                            [](const Event& e) { return e.step == Step::Wait; });
            const std::set<boost::fibers::fiber::id> fibers(log.fiberOf[task].begin(),
                                                            log.fiberOf[task].end());
            EXPECT_EQ(fibers.size(), waited ? s.items : 1u) << "task " << task;
        }
    }
}

// Several threads launch at once on one shared pool; each launch sees only its own barrier
// and blocks.
TEST(KernelLaunchConcurrency, LaunchesFromSeveralThreadsShareThePool) {
    constexpr int kThreads = 4;
    constexpr int kLaunches = 15;
    ThreadPool pool(4);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, t, &failures] {
            const uint32_t blocks = 3 + 5 * t;
            const uint32_t items = 2 + t;
            for (int i = 0; i < kLaunches; ++i) {
                launch_kernels::BarrierLog log;
                const uint32_t tasks = std::min<uint32_t>(blocks, 4);
                log.slice = static_cast<int32_t>((blocks + tasks - 1) / tasks);
                uint32_t rounds = 2;
                void* args[] = {&log, &rounds};
                const int32_t status = orv::host::runKernel(pool, 4, barrier_rounds_local, args, 2,
                                                            dim(blocks), dim(items), 0);
                if (status != ORV_Success || log.early != 0 ||
                    log.waits != static_cast<int32_t>(blocks * items * 2))
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Launches from several threads, every other one with unequal waits, share the pool: each
// faulty launch is refused with every wait returned, and each correct one, whose tasks follow
// faulty ones on the same workers, succeeds with every wait held.
TEST(KernelLaunchConcurrency, UnequalWaitsFailOnlyTheirOwnLaunch) {
    constexpr int kThreads = 4;
    constexpr int kLaunches = 10;
    ThreadPool pool(4);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, t, &failures] {
            const uint32_t blocks = 3 + 5 * t;
            const uint32_t items = 2 + 3 * t;
            const uint32_t tasks = std::min<uint32_t>(blocks, 4);
            for (int i = 0; i < kLaunches; ++i) {
                if (i % 2 == 0) {
                    launch_kernels::UnequalLog log;
                    uint32_t shape = static_cast<uint32_t>(t % 2);
                    void* args[] = {&log, &shape};
                    const int32_t status = orv::host::runKernel(pool, 4, unequal_waits_local, args,
                                                                2, dim(blocks), dim(items), 0);
                    if (status != ORV_InvalidCommand ||
                        log.ended != static_cast<int32_t>(tasks * items) ||
                        log.waits != unequalWaitCount({shape, blocks, items, 4}))
                        ++failures;
                } else {
                    launch_kernels::BarrierLog log;
                    log.slice = static_cast<int32_t>((blocks + tasks - 1) / tasks);
                    uint32_t rounds = 2;
                    void* args[] = {&log, &rounds};
                    const int32_t status = orv::host::runKernel(pool, 4, barrier_rounds_local, args,
                                                                2, dim(blocks), dim(items), 0);
                    if (status != ORV_Success || log.early != 0 ||
                        log.waits != static_cast<int32_t>(blocks * items * 2))
                        ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A stack that cannot be mapped part-way through a task (the address space is limited here)
// fails the launch before any work-item runs; the stacks mapped until then stay pooled, and
// once memory is back the same launch runs.
TEST(KernelLaunchLimits, StackMappingFailureIsOutOfResources) {
    constexpr uint32_t kItems = 4096;  // 512 MiB of stacks
    ThreadPool pool(1);
    auto launch = [&pool] {
        g_log.boundArgs = 0;
        g_log.calls.clear();
        return orv::host::runKernel(pool, 1, record_call, nullptr, 0, dim(1), dim(kItems), 0);
    };
    g_log.boundArgs = 0;
    ASSERT_EQ(orv::host::runKernel(pool, 1, record_call, nullptr, 0, dim(1), dim(2), 0),
              ORV_Success);

    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &original), 0);
    const std::size_t mapped = FiberStackPool::mappedStacks();
    rlimit limited = original;
    limited.rlim_cur = virtualMemoryBytes() + (64u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const int32_t status = launch();
    const bool ran = !g_log.calls.empty();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &original), 0);

    EXPECT_EQ(status, ORV_OutOfResources);
    EXPECT_FALSE(ran);
    EXPECT_GT(FiberStackPool::mappedStacks(), mapped);
    EXPECT_LT(FiberStackPool::mappedStacks(), mapped + kItems);
    EXPECT_EQ(launch(), ORV_Success);
    EXPECT_EQ(g_log.calls.size(), kItems);
}

// The engine's own log lines: the counts of a launch in the order B, P, T, C, then what a
// refused or failed launch reports.
TEST(KernelLaunchLog, CountsAndFailures) {
    LogTail tail(ORV_LAUNCH_LOG);
    ThreadPool pool(2);
    g_log.boundArgs = 0;
    EXPECT_EQ(orv::host::runKernel(pool, 8, record_call, nullptr, 0, dim(3), dim(1), 0),
              ORV_Success);
    EXPECT_EQ(orv::host::runKernel(pool, 4, record_call, nullptr, 0, dim(0, 5), dim(1), 0),
              ORV_Success);
    EXPECT_EQ(orv::host::runKernel(pool, 4, record_call, nullptr, 0, dim(65536, 32768), dim(1), 0),
              ORV_InvalidGlobalWorkSize);
    EXPECT_EQ(orv::host::runKernel(pool, 2, record_call, nullptr, 0, dim(2), dim(0x80000000u), 0),
              ORV_OutOfResources);
    EXPECT_EQ(
        orv::host::runKernel(pool, 4096, record_call, nullptr, 0, dim(4096), dim(1), UINT32_MAX),
        ORV_OutOfResources);
    orvane::LogManager::getInstance().getLogger()->flush();

    const std::vector<std::string> expected = {
        hostLogLine("info",
                    "global_size: 3, thread_count: 8, max_threads: 3, consecutive_blocks: 1"),
        hostLogLine("erro",
                    "Grid 65536 x 32768 x 1 has more blocks than a signed 32-bit count holds"),
        hostLogLine("info",
                    "global_size: 2, thread_count: 2, max_threads: 2, consecutive_blocks: 1"),
        hostLogLine("erro", "Kernel task failed: std::bad_alloc"),
        hostLogLine("erro", "No scratch area of 4096 x 4294967360 bytes"),
    };
    const std::vector<std::string> lines = tail.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(endsWith(lines[i], expected[i])) << lines[i] << "\nshould end in\n"
                                                     << expected[i];
    }
}

// A launch whose work-items wait unequally names, per stalled task, the kernel (its symbol
// where the loader knows one, else its address), the task's blocks and how many work-items had
// ended and how many waited.
TEST(KernelLaunchLog, UnequalBarrierWaitsNameKernelBlocksAndCounts) {
    const HostKernel library = loadKernel(ORV_LAUNCH_KERNELS, "unequal_waits");
    ASSERT_NE(library, nullptr);
    LogTail tail(ORV_LAUNCH_LOG);
    ThreadPool pool(1);
    launch_kernels::UnequalLog log;
    uint32_t shape = launch_kernels::kBranch;
    void* args[] = {&log, &shape};
    EXPECT_EQ(orv::host::runKernel(pool, 1, library, args, 2, dim(1), dim(257), 0),
              ORV_InvalidCommand);
    shape = launch_kernels::kTwice;
    EXPECT_EQ(orv::host::runKernel(pool, 1, unequal_waits_local, args, 2, dim(3), dim(4), 0),
              ORV_InvalidCommand);
    orvane::LogManager::getInstance().getLogger()->flush();

    char local[32];
    std::snprintf(local, sizeof local, "%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(unequal_waits_local)));
    const std::string consequence =
        " waited at the barrier, which could not open; the waits were let through and the "
        "launch fails";
    const std::vector<std::string> expected = {
        hostLogLine("info",
                    "global_size: 1, thread_count: 1, max_threads: 1, consecutive_blocks: 1"),
        hostLogLine("erro", "Kernel unequal_waits, blocks [0, 1): 128 work-items ended while 129" +
                                consequence),
        hostLogLine("info",
                    "global_size: 3, thread_count: 1, max_threads: 1, consecutive_blocks: 3"),
        hostLogLine("erro", std::string("Kernel ") + local +
                                ", blocks [0, 3): 3 work-items ended while 1" + consequence),
    };
    const std::vector<std::string> lines = tail.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(endsWith(lines[i], expected[i])) << lines[i] << "\nshould end in\n"
                                                     << expected[i];
    }
}

std::vector<float> sequence(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = scale * static_cast<float>((i * 7919) % 1000) / 1000.0f;
    return v;
}

bool near(double got, double want, double tolerance) {
    return std::fabs(got - want) <= tolerance * (1.0 + std::fabs(want));
}

// The example kernels, loaded from lib/kernels and checked against a reference on the host.
class ExampleKernels : public ::testing::Test {
protected:
    HostKernel kernel(const char* library, const char* name) {
        return loadKernel((std::string(ORV_EXAMPLE_KERNELS) + "/lib" + library + ".so").c_str(),
                          name);
    }
    int32_t launch(HostKernel k, std::vector<void*> args, orv_dim3 grid, orv_dim3 block,
                   uint32_t sharedMemory = 0, int32_t processors = 4) {
        return orv::host::runKernel(pool, processors, k, args.data(),
                                    static_cast<int32_t>(args.size()), grid, block, sharedMemory);
    }
    ThreadPool pool{4};
};

uint32_t blocksFor(uint32_t n, uint32_t blockX) { return (n + blockX - 1) / blockX; }

TEST_F(ExampleKernels, Saxpy) {
    const HostKernel saxpy = kernel("saxpy", "saxpy");
    ASSERT_NE(saxpy, nullptr);
    for (uint32_t blockX : {1u, 64u, 100u}) {
        uint32_t n = 10007;
        float a = 2.5f;
        std::vector<float> x = sequence(n, 1.0f), y = sequence(n, -3.0f);
        const std::vector<float> y0 = y;
        ASSERT_EQ(
            launch(saxpy, {x.data(), y.data(), &a, &n}, dim(blocksFor(n, blockX)), dim(blockX)),
            ORV_Success);
        int wrong = 0;
        for (uint32_t i = 0; i < n; ++i) wrong += y[i] != a * x[i] + y0[i];
        EXPECT_EQ(wrong, 0) << "blockSize " << blockX;
    }
}

struct TriadCase {
    const char* name;
    uint32_t n;
    uint32_t blockX;
    int32_t processors;
};

// Both forms cover every element exactly once, an empty last slice included.
TEST_F(ExampleKernels, TriadForms) {
    const TriadCase cases[] = {
        {"triad", 100003, 256, 4},          {"triad", 1000, 1, 3},
        {"triad_contiguous", 100003, 1, 4}, {"triad_contiguous", 100003, 16, 4},
        {"triad_contiguous", 25, 3, 6},     {"triad_contiguous", 5, 8, 4},
    };
    for (const TriadCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " n " + std::to_string(c.n) + " blockSize " +
                     std::to_string(c.blockX));
        const HostKernel triad = kernel("triad", c.name);
        ASSERT_NE(triad, nullptr);
        uint32_t n = c.n;
        float s = 3.0f;
        std::vector<float> a(n + 1, -1.0f), b = sequence(n, 1.0f), cc = sequence(n, 2.0f);
        ASSERT_EQ(launch(triad, {a.data(), b.data(), cc.data(), &s, &n},
                         dim(blocksFor(n, c.blockX)), dim(c.blockX), 0, c.processors),
                  ORV_Success);
        int wrong = 0;
        for (uint32_t i = 0; i < n; ++i) wrong += a[i] != b[i] + s * cc[i];
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(a[n], -1.0f) << "written past n";
    }
}

TEST_F(ExampleKernels, ReduceSumPerBlock) {
    const HostKernel reduce = kernel("reduce_sum", "reduce_sum");
    ASSERT_NE(reduce, nullptr);
    for (const auto& [n0, blockX] :
         {std::pair{100000u, 64u}, {100000u, 256u}, {7u, 1u}, {1000u, 8u}}) {
        uint32_t n = n0;
        const uint32_t blocks = blocksFor(n, blockX);
        std::vector<float> in = sequence(n, 1.0f), out(blocks, -1.0f);
        ASSERT_EQ(launch(reduce, {in.data(), out.data(), &n}, dim(blocks), dim(blockX),
                         blockX * static_cast<uint32_t>(sizeof(float))),
                  ORV_Success);
        int wrong = 0;
        for (uint32_t b = 0; b < blocks; ++b) {
            double want = 0;
            for (uint32_t i = b * blockX; i < std::min(n, (b + 1) * blockX); ++i) want += in[i];
            wrong += !near(out[b], want, 1e-5);
        }
        EXPECT_EQ(wrong, 0) << n << " floats in blocks of " << blockX;
    }
}

// Whatever the slices, each slice's sum lands in the entry of its first block and its other
// entries are 0, so the entries still add up to the whole sum, and each entry is the sum of
// the blocks of a whole slice.
TEST_F(ExampleKernels, ReduceSumPerSlice) {
    const HostKernel reduce = kernel("reduce_sum", "reduce_sum_slices");
    ASSERT_NE(reduce, nullptr);
    struct SliceCase {
        uint32_t n, blockX;
        int32_t processors;
    };
    for (const SliceCase& c : {SliceCase{100000, 64, 4},
                               {100000, 256, 3},
                               {7, 1, 4},
                               {1000, 8, 4},
                               {5, 8, 4},
                               {40, 4, 16},
                               {1u << 20, 256, 4}}) {
        SCOPED_TRACE(std::to_string(c.n) + " floats in blocks of " + std::to_string(c.blockX) +
                     " on " + std::to_string(c.processors));
        uint32_t n = c.n;
        const uint32_t blocks = blocksFor(n, c.blockX);
        std::vector<float> in = sequence(n, 1.0f), out(blocks, -1.0f);
        ASSERT_EQ(launch(reduce, {in.data(), out.data(), &n}, dim(blocks), dim(c.blockX),
                         c.blockX * static_cast<uint32_t>(sizeof(float)), c.processors),
                  ORV_Success);
        const uint32_t tasks = std::min<uint32_t>(blocks, static_cast<uint32_t>(c.processors));
        const uint32_t slice = (blocks + tasks - 1) / tasks;
        int wrong = 0;
        for (uint32_t b = 0; b < blocks; ++b) {
            double want = 0;
            if (b % slice == 0) {
                const uint64_t end = std::min<uint64_t>(n, uint64_t{b + slice} * c.blockX);
                for (uint64_t i = uint64_t{b} * c.blockX; i < end; ++i) want += in[i];
            }
            wrong += !near(out[b], want, 1e-5);
        }
        EXPECT_EQ(wrong, 0);
    }
}

struct MatmulCase {
    uint32_t tile, rows, cols, inner;
};

TEST_F(ExampleKernels, TiledMatmul) {
    const HostKernel matmul = kernel("matmul", "matmul");
    ASSERT_NE(matmul, nullptr);
    for (const MatmulCase& c :
         {MatmulCase{16, 37, 45, 29}, {4, 8, 8, 8}, {8, 1, 100, 3}, {1, 5, 3, 4}}) {
        SCOPED_TRACE("tile " + std::to_string(c.tile) + ", " + std::to_string(c.rows) + "x" +
                     std::to_string(c.inner) + " * " + std::to_string(c.inner) + "x" +
                     std::to_string(c.cols));
        uint32_t rows = c.rows, cols = c.cols, inner = c.inner;
        std::vector<float> a = sequence(size_t{rows} * inner, 1.0f),
                           b = sequence(size_t{inner} * cols, -1.0f);
        std::vector<float> out(size_t{rows} * cols, 0.0f);
        ASSERT_EQ(
            launch(matmul, {a.data(), b.data(), out.data(), &rows, &cols, &inner},
                   dim(blocksFor(cols, c.tile), blocksFor(rows, c.tile)), dim(c.tile * c.tile),
                   2 * c.tile * c.tile * static_cast<uint32_t>(sizeof(float))),
            ORV_Success);
        int wrong = 0;
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t col = 0; col < cols; ++col) {
                double want = 0;
                for (uint32_t k = 0; k < inner; ++k)
                    want += double(a[r * inner + k]) * b[k * cols + col];
                wrong += !near(out[r * cols + col], want, 1e-4);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
