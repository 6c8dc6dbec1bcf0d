#include "backends/host/work_item_fibers.h"

#include <algorithm>
#include <boost/fiber/algo/round_robin.hpp>
#include <boost/fiber/operations.hpp>

#include "backends/host/host_trace.h"

namespace orv::host {

namespace {

// How many have still to arrive at a barrier in its current round, a private member of Boost's
// barrier: an explicit instantiation may name it (access is not checked there), so the member
// is read through the header the plugin is built with, not through a copy of its layout.
std::size_t boost::fibers::barrier::*toArrive();
template <std::size_t boost::fibers::barrier::*Member>
struct BarrierToArrive {
    friend std::size_t boost::fibers::barrier::*toArrive() { return Member; }
};
template struct BarrierToArrive<&boost::fibers::barrier::current_>;

// The thread's fibers once they exist; the idle give-back must not make them.
constinit thread_local WorkItemFibers* t_fibers = nullptr;

// Set while the trace is on and this thread queues a fiber of its own (queueFiber).
constinit thread_local bool t_queueing = false;

// Boost's round robin, which also counts for the trace the work-items that a barrier releases:
// a work-item woken by another one, that is by the last to reach the barrier, unless the waker
// is queueing the run's next fiber. run() and the end of a run wake from, or wake, the thread's
// own context.
class WorkerScheduling : public boost::fibers::algo::round_robin {
public:
    void awakened(boost::fibers::context* ctx) noexcept override {
        using boost::fibers::type;
        if (orvane::trace::on() && !t_queueing && ctx->is_context(type::worker_context) &&
            boost::fibers::context::active()->is_context(type::worker_context)) [[unlikely]]
            countBarrierWait();
        round_robin::awakened(ctx);
    }

    // Nothing is ready and nothing will wake by time: only another thread could make a fiber
    // ready. The work-items of a run wait for none but each other, so in a run this can be
    // a stall, which the run resolves instead of sleeping for ever.
    void suspend_until(std::chrono::steady_clock::time_point const& until) noexcept override {
        if (until == std::chrono::steady_clock::time_point::max() && t_fibers &&
            t_fibers->resumeStalledRun())
            return;
        round_robin::suspend_until(until);
    }
};

// Marks the fibers this thread queues itself, while the trace is on.
class Queueing {
public:
    Queueing() noexcept : marked_(orvane::trace::on()) {
        if (marked_) [[unlikely]]
            t_queueing = true;
    }
    ~Queueing() {
        if (marked_) [[unlikely]]
            t_queueing = false;
    }
    Queueing(const Queueing&) = delete;
    Queueing& operator=(const Queueing&) = delete;

private:
    bool marked_;
};

}  // namespace

WorkItemFibers& WorkItemFibers::local() {
    thread_local WorkItemFibers fibers;
    return fibers;
}

void WorkItemFibers::giveBackIdle() {
    WorkItemFibers* self = t_fibers;
    if (!self) return;
    self->retire(kIdleFibers);
    self->discardTouched();
    self->stacks.release();
}

WorkItemFibers::WorkItemFibers() : stacks(FiberStackPool::local()) {
    t_fibers = this;
    // Boost.Fiber's state of this thread is made here, after the stack pool and before this
    // object is complete. Thread exit destroys in reverse: this object first, while its
    // fibers can still be ended, and the pool last, after the scheduler's final releases have
    // given their stacks back.
    boost::fibers::use_scheduling_algorithm<WorkerScheduling>();
}

WorkItemFibers::~WorkItemFibers() {
    t_fibers = nullptr;
    retire(0);
}

WorkItemFibers::Stall WorkItemFibers::run(std::size_t n, Body b, void* t,
                                          boost::fibers::barrier& bar) {
    // A lone work-item never waits for another (its barrier opens at once): the calling
    // context runs it, without a switch to a fiber and back.
    if (n <= 1) {
        if (n == 1) b(t, 0);
        return {};
    }
    // A fiber is queued only while work-items remain that no fiber has taken, so a run queues
    // at most one per work-item: what they need is had before the first body starts, since
    // a run that stopped part-way would leave its started work-items waiting at a barrier
    // that never fills.
    if (n > fibers.size()) {
        stacks.reserve(n - fibers.size());
        fibers.reserve(n);
        while (slots.size() < n) slots.emplace_back();
    }
    body = b;
    task = t;
    items = n;
    next = 0;
    pending = n;
    queued = 0;
    participants = n;
    barrier = &bar;
    waiting = boost::fibers::context::active();
    queueFiber();
    waiting->suspend();
    Stall first;
    // Resumed before every body has ended only by a stall.
    while (pending != 0) {
        if (!first) first = {participants - pending, pending};
        standInForEnded();
        waiting->suspend();
    }
    waiting = nullptr;
    if (retire(kRetained)) stacks.trim();
    touched = std::max(touched, std::min(queued, fibers.size()));
    if (touched * (FiberStackPool::stackSize() - kKeptTop) > kResidentBound) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastGiveBack >= kBoundInterval) {
            discardTouched();
            lastGiveBack = now;
        }
    }
    return first;
}

bool WorkItemFibers::resumeStalledRun() noexcept {
    // A stall: every work-item has started (else a spare would be ready), some have not ended,
    // and the others ended; no stand-in is still on its way through the barrier, and every
    // work-item that has not ended waits at it. One that waits for anything else (a fiber mutex
    // another thread holds) is woken by that thread: the scheduler sleeps until it is.
    if (waiting == nullptr || stalled || next < items || pending == 0 || pending >= participants ||
        standIns != 0 || participants - barrier->*toArrive() != pending)
        return false;
    stalled = true;
    boost::fibers::context::active()->schedule(waiting);
    return true;
}

// The work-items still running all wait at the barrier, which counts arrivals only: one
// stand-in per ended work-item completes its round. They run as further work-items of the
// run, each queueing the next before it waits, and the last one opens the barrier.
void WorkItemFibers::standInForEnded() {
    const std::size_t missing = participants - pending;
    stalled = false;
    body = standIn;
    task = this;
    items += missing;
    pending += missing;
    standIns = missing;
    idleFrom = 0;
    queueFiber();
}

void WorkItemFibers::standIn(void* self, std::size_t) {
    WorkItemFibers& fibers = *static_cast<WorkItemFibers*>(self);
    fibers.barrier->wait();
    --fibers.standIns;
}

// Queues the run's next fiber behind the running one: a kept fiber, or a new one on a stack
// that run() reserved.
void WorkItemFibers::queueFiber() {
    // A run queues a fiber per work-item at most; only stand-ins need one again.
    if (queued == participants) return queueIdleFiber();
    const Queueing own;
    Slot& slot = slots[queued++];
    slot.idle = false;
    if (queued <= fibers.size()) {
        boost::fibers::context::active()->schedule(slot.context);
    } else {
        countFibersMade(1);
        fibers.emplace_back(std::allocator_arg, stacks.allocator(&slot.stack),
                            [this, &slot] { serve(slot); });
    }
}

// Stand-ins reuse a fiber whose work-items have ended: the run's fibers are as many as its
// work-items, and the stand-ins as many as the work-items that ended, which left theirs idle.
void WorkItemFibers::queueIdleFiber() {
    const Queueing own;
    // A slot passed over in this round stays busy until the round is complete.
    for (; idleFrom < slots.size(); ++idleFrom) {
        Slot& slot = slots[idleFrom];
        if (slot.idle && slot.context) {
            slot.idle = false;
            boost::fibers::context::active()->schedule(slot.context);
            return;
        }
    }
}

void WorkItemFibers::serve(Slot& slot) {
    slot.context = boost::fibers::context::active();
    while (!slot.quit) {
        // Run as the spare: the running fiber waits, or the run has ended. While this fiber
        // takes work-items, a new spare is queued behind it for the next one to start should
        // this one wait.
        if (next + 1 < items) queueFiber();
        while (next < items) {
            body(task, next++);
            // The last work-item to end hands the thread back to run(), once it has suspended.
            if (--pending == 0) slot.context->schedule(waiting);
        }
        slot.idle = true;
        slot.context->suspend();
    }
}

// Ends the fibers beyond `keep`; answers whether there were any.
bool WorkItemFibers::retire(std::size_t keep) {
    if (fibers.size() <= keep) return false;
    boost::fibers::context* self = boost::fibers::context::active();
    for (std::size_t x = keep; x < fibers.size(); ++x) {
        slots[x].quit = true;
        self->schedule(slots[x].context);
    }
    for (std::size_t x = keep; x < fibers.size(); ++x) fibers[x].join();
    fibers.erase(fibers.begin() + static_cast<std::ptrdiff_t>(keep), fibers.end());
    slots.resize(keep);
    touched = std::min(touched, keep);
    // The ended fibers are released by the scheduler's next pass, which gives their stacks
    // back to the pool.
    boost::this_fiber::yield();
    return true;
}

void WorkItemFibers::discardTouched() noexcept {
    // A batch at a time: a run that has ended must not fail for memory to give pages back.
    constexpr std::size_t kBatch = 256;
    void* bottoms[kBatch];
    const std::size_t n = std::min(touched, fibers.size());
    for (std::size_t x = 0; x < n;) {
        std::size_t k = 0;
        for (; k < kBatch && x < n; ++k, ++x) bottoms[k] = slots[x].stack;
        FiberStackPool::discard(bottoms, k, kKeptTop);
    }
    touched = 0;
}

}  // namespace orv::host
