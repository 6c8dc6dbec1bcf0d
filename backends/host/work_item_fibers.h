#pragma once

#include <boost/fiber/barrier.hpp>
#include <boost/fiber/context.hpp>
#include <boost/fiber/fiber.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

#include "backends/host/fiber_stack_pool.h"

namespace orv::host {

// The work-item fibers of one worker thread, kept from task to task. A fiber runs a task's
// work-items back to back, each a plain call, for as long as none waits. Behind the running
// fiber one spare is queued: it runs only when the running one suspends (at a barrier), takes
// the next work-item and queues a new spare, and so on. A task whose work-items never wait
// thus runs on one fiber; one whose work-items wait gets a fiber per work-item, and they start,
// wait and end in the order a fiber per work-item, started in work-item order, would give.
// Work-items that run back to back share their fiber's identity and fiber-local storage.
//
// A run stalls when every work-item that has not ended waits at the barrier and some have
// ended: the ones that ended will never arrive, so the barrier never opens (a kernel whose
// work-items wait unequally often, as with a barrier inside a branch). The thread then finds
// no fiber ready and would sleep for ever; instead it hands control back to run(), which lets
// as many stand-ins arrive at the barrier as work-items have ended. That opens it, so the
// waiting work-items go on, and the run stalls and is let through again at each later wait
// until every work-item has ended. The stall is reported; what the kernel computed is void.
//
// Each fiber has its own fixed-size stack from the thread's FiberStackPool. At most kRetained
// fibers are kept after a task; a wider barrier task makes and ends the rest every time.
//
// What the fibers keep for speed is given back, not kept for the life of the process. When the
// worker goes idle (giveBackIdle) it ends the fibers beyond kIdleFibers (a running fiber and
// its spare: what the next launch needs unless it waits), returns the pages below the kept
// fibers' stacks' top kKeptTop bytes (where a suspended fiber's frames are), and unmaps the
// free stacks. After a task, when the stacks touched since the last give-back could hold more
// than kResidentBound, their pages below the top go back too, at most once per kBoundInterval
// so that a run of wide launches does not pay for it every time.
class WorkItemFibers {
public:
    using Body = void (*)(void* task, std::size_t x);

    // A run's first stall: how many work-items had ended and how many waited at the barrier.
    struct Stall {
        std::size_t ended = 0;
        std::size_t waiting = 0;
        explicit operator bool() const { return ended != 0; }
    };

    static constexpr std::size_t kRetained = 1024;
    static constexpr std::size_t kIdleFibers = 2;
    static constexpr std::size_t kKeptTop = 16 * 1024;
    static constexpr std::size_t kResidentBound = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kBoundInterval{10};

    // The calling thread's fibers, made on first use.
    static WorkItemFibers& local();

    WorkItemFibers(const WorkItemFibers&) = delete;
    WorkItemFibers& operator=(const WorkItemFibers&) = delete;
    // Ends every fiber: made before them, Boost.Fiber's thread state is still there.
    ~WorkItemFibers();

    // Runs body(task, x) for x = 0 .. items - 1 on fibers of this thread, one at a time and
    // started in that order, each until its body ends or waits at `barrier` (made for `items`
    // participants); returns when every body has ended, with the first stall if there was
    // one. Throws std::bad_alloc, before any body has started, when the stacks and fibers
    // that all work-items waiting at once would need cannot be had.
    Stall run(std::size_t items, Body body, void* task, boost::fibers::barrier& barrier);

    // Called by the thread's scheduler when it finds no fiber ready and nothing to wake for:
    // if that is a stall of the run in progress, resumes run() and answers true.
    bool resumeStalledRun() noexcept;

    // On a thread whose fibers were made: gives back what an idle worker does not need (see
    // above). Does nothing on any other thread.
    static void giveBackIdle();

    std::size_t size() const { return fibers.size(); }

private:
    struct Slot {
        boost::fibers::context* context = nullptr;  // set by the fiber when it first runs
        void* stack = nullptr;                      // the lowest address of its stack
        bool quit = false;
        bool idle = false;  // suspended between work-items, free to be queued again
    };

    WorkItemFibers();
    void serve(Slot& slot);
    void queueFiber();
    void queueIdleFiber();
    void standInForEnded();
    static void standIn(void* self, std::size_t);
    bool retire(std::size_t keep);
    void discardTouched() noexcept;

    FiberStackPool& stacks;
    std::deque<Slot> slots;  // stable addresses: fiber i serves slots[i]
    std::vector<boost::fibers::fiber> fibers;
    // The run in progress.
    Body body = nullptr;
    void* task = nullptr;
    std::size_t items = 0;
    std::size_t next = 0;                       // the next work-item to start
    std::size_t pending = 0;                    // bodies not yet ended
    std::size_t queued = 0;                     // fibers 0 .. queued - 1 were queued in this run
    boost::fibers::context* waiting = nullptr;  // the context of run(), resumed by the last
    // The barrier's participants; work-items past them are stand-ins.
    std::size_t participants = 0;
    boost::fibers::barrier* barrier = nullptr;
    std::size_t standIns = 0;  // stand-ins that have not returned from the barrier
    bool stalled = false;      // run() was resumed by a stall
    std::size_t idleFrom = 0;  // where the stand-ins of a round look for an idle fiber
    // Fibers 0 .. touched - 1 ran since the last give-back.
    std::size_t touched = 0;
    std::chrono::steady_clock::time_point lastGiveBack{};
};

}  // namespace orv::host
