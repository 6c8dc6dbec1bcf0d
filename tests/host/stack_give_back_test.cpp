// What the work-item fibers' stacks keep resident, and their guard pages. Resident sizes are
// read for the whole process, so this suite runs in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "backends/host/fiber_stack_pool.h"
#include "backends/host/kernel_launch.h"
#include "backends/host/thread_pool.h"
#include "backends/host/work_item_fibers.h"

namespace {

using orv::host::FiberStackPool;
using orv::host::IdlePolicy;
using orv::host::ThreadPool;
using orv::host::WorkItemFibers;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kTouched = 64 * 1024;

// What the fiber stacks hold resident: the resident size of every mapping as large as a
// stack's writable part (the stack and its colouring page), from /proc/self/smaps. The whole
// process's size would also count the address sanitizer's shadow of the stacks.
std::size_t residentStackBytes() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t stackMapping = FiberStackPool::stackSize() + page;
    std::ifstream smaps("/proc/self/smaps");
    std::size_t total = 0;
    bool counted = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &low, &high) == 2) {
            counted = high - low == stackMapping;
        } else if (std::size_t kb = 0;
                   counted && std::sscanf(line.c_str(), "Rss: %zu kB", &kb) == 1) {
            total += kb * 1024;
        }
    }
    return total;
}

// Every work-item writes kTouched bytes of its stack.
ORV_HOST_KERNEL(touch_stack, p) {
    (void)p;
    char frame[kTouched];
    std::memset(frame, 1, sizeof frame);
    asm volatile("" : : "r"(frame) : "memory");
}

int32_t launch(ThreadPool& pool, uint32_t blocks, uint32_t items) {
    return orv::host::runKernel(pool, static_cast<int32_t>(pool.size()), touch_stack, nullptr, 0,
                                orv_dim3{blocks, 1, 1}, orv_dim3{items, 1, 1}, 0);
}

// Waits up to a few seconds for the stacks' resident size to fall below `bound`; answers the last
// size read.
std::size_t residentAfterIdle(std::size_t bound) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t now = residentStackBytes();
    while (now > bound && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = residentStackBytes();
    }
    return now;
}

// Workers that go idle give back what their fibers' stacks touched below the kept top, and
// end the fibers beyond what they keep when idle; the next launch still runs.
TEST(StackGiveBack, IdleWorkersReturnTouchedStackPages) {
    IdlePolicy idle;
    idle.spin = std::chrono::milliseconds(1);
    idle.giveBackAfter = std::chrono::milliseconds(500);
    idle.giveBack = &WorkItemFibers::giveBackIdle;
    ThreadPool pool(2, idle);
    ASSERT_EQ(launch(pool, 2, 1), ORV_Success);
    const std::size_t before = residentStackBytes();
    ASSERT_EQ(launch(pool, 2, 256), ORV_Success);
    const std::size_t touched = 2 * 256 * kTouched;
    ASSERT_GT(residentStackBytes(), before + touched / 2) << "the launch touched its stacks";
    EXPECT_LT(residentAfterIdle(before + touched / 8), before + touched / 8);
    EXPECT_EQ(launch(pool, 2, 256), ORV_Success);
}

// A worker that never goes idle still gives back after a task whose stacks could hold more
// than the bound: a host that runs one wide launch and then only small ones does not stay
// large.
TEST(StackGiveBack, WideTaskReturnsPagesAboveTheBound) {
    IdlePolicy busy;
    busy.spin = std::chrono::hours(1);
    busy.giveBack = &WorkItemFibers::giveBackIdle;
    ThreadPool pool(1, busy);
    ASSERT_EQ(launch(pool, 1, 1), ORV_Success);
    const std::size_t before = residentStackBytes();
    constexpr uint32_t kItems = 1024;
    static_assert(kItems * (kTouched - WorkItemFibers::kKeptTop) > WorkItemFibers::kResidentBound);
    ASSERT_EQ(launch(pool, 1, kItems), ORV_Success);
    EXPECT_LT(residentStackBytes(), before + kItems * WorkItemFibers::kKeptTop + 8 * kMiB);
}

// Below every pooled stack lies a guard page: a fiber that runs past its stack faults at
// once instead of writing into the stack mapped below it.
TEST(StackGiveBackDeathTest, WritingBelowAStackFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FiberStackPool pool;
    void* lower = nullptr;
    void* upper = nullptr;
    boost::context::stack_context a = pool.allocator(&lower).allocate();
    boost::context::stack_context b = pool.allocator(&upper).allocate();
    for (void* bottom : {lower, upper}) {
        volatile char* below = static_cast<char*>(bottom) - 4096;
        EXPECT_DEATH(*below = 1, "");
    }
    pool.allocator(&lower).deallocate(a);
    pool.allocator(&upper).deallocate(b);
}

}  // namespace
