#pragma once

#include <boost/fiber/context.hpp>
#include <boost/fiber/fiber.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

#include "backends/host/fiber_stack_pool.h"

namespace orv::host {

// The work-item fibers of one worker thread, kept from task to task. A task hands work-item x
// to fiber x and resumes it; when the work-item ends, the fiber suspends until the next task.
// Creating, starting, joining and releasing a fiber per work-item and task costs several times
// more than resuming one, so only a block larger than any before creates fibers.
//
// Each fiber has its own fixed-size stack from the thread's FiberStackPool. At most kRetained
// fibers are kept; a larger block makes and ends the rest in every task.
//
// What the kept fibers' stacks hold is given back, not kept for the life of the process: the
// pages below each stack's top kKeptTop bytes (where a suspended fiber's frames are) return to
// the system when the worker goes idle (giveBackIdle, which also ends the fibers beyond
// kIdleFibers), and after a task when the stacks touched since the last give-back could hold
// more than kResidentBound, at most once per kBoundInterval so that a run of wide launches does
// not pay for it every time.
class WorkItemFibers {
public:
    using Body = void (*)(void* task, std::size_t x);

    // Blocks of up to this many work-items run without making a fiber once the worker has
    // seen one that large.
    static constexpr std::size_t kRetained = 1024;
    static constexpr std::size_t kIdleFibers = 64;
    static constexpr std::size_t kKeptTop = 16 * 1024;
    static constexpr std::size_t kResidentBound = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kBoundInterval{10};

    // The calling thread's fibers, made on first use.
    static WorkItemFibers& local();

    WorkItemFibers(const WorkItemFibers&) = delete;
    WorkItemFibers& operator=(const WorkItemFibers&) = delete;
    // Ends every fiber: made before them, Boost.Fiber's thread state is still there.
    ~WorkItemFibers();

    // Runs body(task, x) for x = 0 .. items - 1, each on its own fiber of this thread. The
    // fibers run one at a time in that order, each until its body ends or waits (at a
    // barrier); returns when every body has ended. Throws std::bad_alloc, before any body
    // has started, when the fibers or their stacks cannot be had.
    void run(std::size_t items, Body body, void* task);

    // On a thread whose fibers were made: ends those beyond kIdleFibers and gives back the
    // pages the others' stacks touched. Does nothing on any other thread.
    static void giveBackIdle();

    std::size_t size() const { return fibers.size(); }

private:
    struct Slot {
        boost::fibers::context* context = nullptr;  // set by the fiber when it first runs
        void* stack = nullptr;                      // the lowest address of its stack
        std::size_t x = 0;
        bool quit = false;
    };

    WorkItemFibers();
    void serve(Slot& slot);
    void retire(std::size_t keep);
    void giveBack(std::size_t keep);

    FiberStackPool& stacks;
    std::deque<Slot> slots;  // stable addresses: fiber i serves slots[i]
    std::vector<boost::fibers::fiber> fibers;
    // The run in progress.
    Body body = nullptr;
    void* task = nullptr;
    std::size_t pending = 0;                    // bodies not yet ended
    boost::fibers::context* waiting = nullptr;  // the context of run(), resumed by the last
    // Fibers 0 .. touched - 1 ran since the last give-back.
    std::size_t touched = 0;
    std::chrono::steady_clock::time_point lastGiveBack{};
};

}  // namespace orv::host
