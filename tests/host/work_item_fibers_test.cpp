// A run of work-item fibers whose memory runs out part-way through what it makes: it fails
// before any work-item has started, and the next run works. Allocations are refused by a
// countdown of the calling thread, so this suite replaces the global allocation functions and
// runs in a process of its own.
#include "backends/host/work_item_fibers.h"

#include <gtest/gtest.h>

#include <boost/fiber/barrier.hpp>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

// Allocations the calling thread may still make, or -1 for no limit.
thread_local long t_allowed = -1;

void* allocate(std::size_t size) {
    if (t_allowed == 0) return nullptr;
    if (t_allowed > 0) --t_allowed;
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using orv::host::WorkItemFibers;

struct Task {
    boost::fibers::barrier* barrier;
    std::vector<std::size_t>* started;
};

// Each work-item records that it started, then waits, so that each needs a fiber of its own.
void waitOnce(void* context, std::size_t x) {
    Task& task = *static_cast<Task*>(context);
    task.started->push_back(x);
    task.barrier->wait();
}

// For every allocation of a first wide run refused in turn: the run throws std::bad_alloc and
// no work-item has started, and the same run then works, its work-items in order.
TEST(WorkItemFibersMemory, RefusedAllocationFailsBeforeAnyWorkItem) {
    constexpr std::size_t kItems = 300;
    bool completed = false;
    for (long allowed = 0; !completed && allowed < 1000; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        std::thread([&] {
            WorkItemFibers& fibers = WorkItemFibers::local();
            std::vector<std::size_t> started;
            started.reserve(kItems);
            boost::fibers::barrier barrier(kItems);
            Task task{&barrier, &started};
            t_allowed = allowed;
            try {
                fibers.run(kItems, waitOnce, &task, barrier);
                completed = true;
            } catch (const std::bad_alloc&) {
                t_allowed = -1;
                EXPECT_TRUE(started.empty()) << started.size() << " started";
            }
            t_allowed = -1;
            if (completed) return;
            fibers.run(kItems, waitOnce, &task, barrier);
            ASSERT_EQ(started.size(), kItems);
            for (std::size_t x = 0; x < kItems; ++x) EXPECT_EQ(started[x], x);
        }).join();
    }
    EXPECT_TRUE(completed);
}

}  // namespace
