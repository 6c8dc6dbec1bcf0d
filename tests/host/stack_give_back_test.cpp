// What the work-item fibers' stacks keep resident, and their guard pages. Resident sizes are
// read for the whole process, so this suite runs in a process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/host/fiber_stack_pool.h"
#include "backends/host/kernel_launch.h"
#include "backends/host/thread_pool.h"
#include "backends/host/work_item_fibers.h"
#include "tests/support/thread_state.h"

namespace {

using orv::host::FiberStackPool;
using orv::host::IdlePolicy;
using orv::host::ThreadPool;
using orv::host::WorkItemFibers;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kTouched = 64 * 1024;
// What an idle worker may keep for the next launch of work-items that do not wait: the fiber
// that runs them and one spare.
constexpr std::size_t kStacksPerIdleWorker = 2;

// What the fiber stacks hold resident: the resident size of every mapping made of whole stack
// slots (a stack, its guard page and its colouring page) and mapped without swap set aside,
// from /proc/self/smaps. The whole process's size would also count the address sanitizer's
// shadow of the stacks.
std::size_t residentStackBytes() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t slot = FiberStackPool::stackSize() + 2 * page;
    std::ifstream smaps("/proc/self/smaps");
    std::size_t total = 0;
    std::size_t size = 0;
    std::size_t rss = 0;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &low, &high) == 2) {
            size = high - low;
        } else if (std::size_t kb = 0; std::sscanf(line.c_str(), "Rss: %zu kB", &kb) == 1) {
            rss = kb * 1024;
        } else if (line.rfind("VmFlags:", 0) == 0 && size % slot == 0 &&
                   (line + ' ').find(" nr ") != std::string::npos) {
            total += rss;
        }
    }
    return total;
}

// Every work-item writes kTouched bytes of its stack; with argument 0 not null, it then waits
// at the barrier with them in use, so that every work-item of a task holds its pages at once.
ORV_HOST_KERNEL(touch_stack, p) {
    char frame[kTouched];
    std::memset(frame, 1, sizeof frame);
    asm volatile("" : : "r"(frame) : "memory");
    if (p.arg<void>(0)) orv::host::barrierWait(p.barrier(1));
    asm volatile("" : : "r"(frame) : "memory");
}

ORV_HOST_KERNEL(empty_kernel, p) { (void)p; }

int32_t launch(ThreadPool& pool, uint32_t blocks, uint32_t items, bool wait = true,
               orv::host::HostKernel kernel = touch_stack) {
    void* args[] = {wait ? &pool : nullptr};
    return orv::host::runKernel(pool, static_cast<int32_t>(pool.size()), kernel, args, 1,
                                orv_dim3{blocks, 1, 1}, orv_dim3{items, 1, 1}, 0);
}

// Waits up to a few seconds for f() to fall to `bound` or below; answers the last value read.
template <class F>
std::size_t afterIdle(F f, std::size_t bound) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t now = f();
    while (now > bound && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = f();
    }
    return now;
}

std::size_t residentAfterIdle(std::size_t bound) { return afterIdle(residentStackBytes, bound); }

// The process's mappings.
std::size_t mappings() {
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
}

// Minor page faults of `threads` of this process so far (field 10 of each thread's stat, after
// the parenthesised name, which may hold spaces). The workers' own count: the process's also
// counts the launching thread and the sanitizer's, which other work on the machine can move.
long minorFaults(const std::vector<pid_t>& threads) {
    long faults = 0;
    for (const pid_t thread : threads) {
        std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int k = 3; k < 10; ++k) fields >> field;  // state .. flags
        long minflt = 0;
        fields >> minflt;
        faults += minflt;
    }
    return faults;
}

// The threads of this process that are not in `before`.
std::vector<pid_t> threadsSince(const std::vector<pid_t>& before) {
    std::vector<pid_t> made;
    const std::vector<pid_t> now = processThreads();
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(made));
    return made;
}

IdlePolicy givingBackAfter(std::chrono::milliseconds after) {
    IdlePolicy idle;
    idle.spin = std::chrono::milliseconds(1);
    idle.giveBackAfter = after;
    idle.giveBack = &WorkItemFibers::giveBackIdle;
    return idle;
}

// Workers that go idle give back what their fibers' stacks touched below the kept top, end the
// fibers beyond what the next launch needs and unmap the free stacks; the next launch still
// runs.
TEST(StackGiveBack, IdleWorkersReturnTouchedStackPages) {
    ThreadPool pool(2, givingBackAfter(std::chrono::milliseconds(500)));
    ASSERT_EQ(launch(pool, 2, 1), ORV_Success);
    const std::size_t before = residentStackBytes();
    ASSERT_EQ(launch(pool, 2, 256), ORV_Success);
    const std::size_t touched = 2 * 256 * kTouched;
    ASSERT_GT(residentStackBytes(), before + touched / 2) << "the launch touched its stacks";
    EXPECT_LT(residentAfterIdle(before + touched / 8), before + touched / 8);
    EXPECT_LE(afterIdle(FiberStackPool::mappedStacks, 2 * kStacksPerIdleWorker),
              2 * kStacksPerIdleWorker);
    EXPECT_EQ(launch(pool, 2, 256), ORV_Success);
}

// Work-items that never wait run on one fiber of their task and touch its stack only, however
// wide the block.
TEST(StackGiveBack, WorkItemsThatNeverWaitTouchOneStack) {
    ThreadPool pool(2);
    ASSERT_EQ(launch(pool, 2, 1, false), ORV_Success);
    const std::size_t before = residentStackBytes();
    ASSERT_EQ(launch(pool, 2, 256, false), ORV_Success);
    EXPECT_LE(residentStackBytes(), before + 2 * (kTouched + 16 * 1024));
}

// What the give-back keeps is what the next launch of work-items that do not wait needs: after
// it, such a launch touches no page that was given back.
TEST(StackGiveBack, NextLaunchAfterIdleFindsItsStacks) {
    const std::vector<pid_t> before = processThreads();
    ThreadPool pool(2, givingBackAfter(std::chrono::milliseconds(5)));
    ASSERT_EQ(launch(pool, 2, 256, true), ORV_Success);
    ASSERT_EQ(launch(pool, 2, 256, false, empty_kernel), ORV_Success);
    ASSERT_LE(afterIdle(FiberStackPool::mappedStacks, 2 * kStacksPerIdleWorker),
              2 * kStacksPerIdleWorker);
    const std::vector<pid_t> workers = threadsSince(before);
    ASSERT_EQ(workers.size(), 2u);
    const long faults = minorFaults(workers);
    ASSERT_EQ(launch(pool, 2, 256, false, empty_kernel), ORV_Success);
    EXPECT_LE(minorFaults(workers) - faults, 32);
}

// A wide barrier launch costs the process a few mappings, not one or more per stack (the
// system's limit is some 65,000), and after idle the process has as many as before.
TEST(StackGiveBack, WideBarrierLaunchesKeepMappingsFew) {
    constexpr uint32_t kItems = 2000;
    ThreadPool pool(2, givingBackAfter(std::chrono::milliseconds(50)));
    ASSERT_EQ(launch(pool, 2, 1), ORV_Success);
    // The allocator's own mappings grow a little with what the launch allocates.
    constexpr std::size_t kHeap = 32;
    const std::size_t baseline = mappings();
    ASSERT_EQ(launch(pool, 2, kItems), ORV_Success);
    EXPECT_LE(mappings(), baseline + 2 * (kItems / 256 + 2) + kHeap);
    EXPECT_LE(afterIdle(FiberStackPool::mappedStacks, 2 * kStacksPerIdleWorker),
              2 * kStacksPerIdleWorker);
    EXPECT_LE(mappings(), baseline + kHeap);
}

ORV_HOST_KERNEL(wait_once, p) { orv::host::barrierWait(p.barrier(1)); }

// More work-items waiting at once than the system would allow mappings if each stack had one
// or two of its own.
TEST(StackGiveBack, BarrierLaunchBeyondTheMappingLimitRuns) {
    std::ifstream limit("/proc/sys/vm/max_map_count");
    std::size_t maxMappings = 65530;
    limit >> maxMappings;
    const auto items = static_cast<uint32_t>(maxMappings / 4 + 1);
    ThreadPool pool(2, givingBackAfter(std::chrono::milliseconds(50)));
    EXPECT_EQ(launch(pool, 2, items, false, wait_once), ORV_Success);
    EXPECT_LE(afterIdle(FiberStackPool::mappedStacks, 2 * kStacksPerIdleWorker),
              2 * kStacksPerIdleWorker);
}

// A worker that never goes idle still gives back after a wide task: a host that runs one
// wide launch and then only small ones does not stay large. The task touches 64 MiB of
// stacks; afterwards at most half of it may stay resident.
TEST(StackGiveBack, WideTaskReturnsPagesAboveTheBound) {
    IdlePolicy busy;
    busy.spin = std::chrono::hours(1);
    busy.giveBack = &WorkItemFibers::giveBackIdle;
    ThreadPool pool(1, busy);
    ASSERT_EQ(launch(pool, 1, 1), ORV_Success);
    const std::size_t before = residentStackBytes();
    constexpr uint32_t kItems = 1024;
    constexpr std::size_t kWide = kItems * kTouched;
    static_assert(kWide == 64 * kMiB);
    ASSERT_EQ(launch(pool, 1, kItems), ORV_Success);
    EXPECT_LT(residentStackBytes(), before + kWide / 2);
}

// The exit status of a process whose write faulted; it first says whether the fault was at
// the byte written. (The death test's process runs the test again, at other addresses.)
constexpr int kFaulted = 86;
volatile char* faultExpectedAt = nullptr;

void reportFault(int, siginfo_t* info, void*) {
    static const char here[] = "fault at the byte written\n";
    static const char elsewhere[] = "fault at another address\n";
    const bool at = info->si_addr == faultExpectedAt;
    (void)!write(STDERR_FILENO, at ? here : elsewhere, (at ? sizeof here : sizeof elsewhere) - 1);
    _exit(kFaulted);
}

// Writes one byte at `where`; a fault reports where it was and ends the process.
void writeExpectingAFault(volatile char* where) {
    struct sigaction action {};
    action.sa_sigaction = reportFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    faultExpectedAt = where;
    *where = 1;
}

// Below every stack in use lies a guard page, also once the stacks' pages were given back: a
// fiber that runs a page past its stack faults there instead of writing into the stack below.
TEST(StackGiveBackDeathTest, WritingBelowAStackFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FiberStackPool pool;
    pool.reserve(3);
    void* lower = nullptr;
    void* upper = nullptr;
    boost::context::stack_context a = pool.allocator(&lower).allocate();
    boost::context::stack_context b = pool.allocator(&upper).allocate();
    void* const bottoms[] = {lower, upper};
    for (bool discarded : {false, true}) {
        if (discarded) {
            FiberStackPool::discard(bottoms, 2, 0);
            pool.trim();
        }
        for (void* bottom : bottoms) {
            volatile char* below = static_cast<char*>(bottom) - 4096;
            EXPECT_EXIT(writeExpectingAFault(below), ::testing::ExitedWithCode(kFaulted),
                        "fault at the byte written")
                << (discarded ? "after the give-back" : "");
            static_cast<char*>(bottom)[0] = 1;  // the stack itself is writable
        }
    }
    pool.allocator(&lower).deallocate(a);
    pool.allocator(&upper).deallocate(b);
}

}  // namespace
