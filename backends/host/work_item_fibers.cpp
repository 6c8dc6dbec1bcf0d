#include "backends/host/work_item_fibers.h"

#include <algorithm>
#include <boost/fiber/algo/round_robin.hpp>
#include <boost/fiber/operations.hpp>

#include "backends/host/host_trace.h"

namespace orv::host {

namespace {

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

void WorkItemFibers::run(std::size_t n, Body b, void* t) {
    // A lone work-item never waits for another (its barrier opens at once): the calling
    // context runs it, without a switch to a fiber and back.
    if (n <= 1) {
        if (n == 1) b(t, 0);
        return;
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
    waiting = boost::fibers::context::active();
    queueFiber();
    waiting->suspend();
    if (retire(kRetained)) stacks.trim();
    touched = std::max(touched, std::min(queued, fibers.size()));
    if (touched * (FiberStackPool::stackSize() - kKeptTop) > kResidentBound) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastGiveBack >= kBoundInterval) {
            discardTouched();
            lastGiveBack = now;
        }
    }
}

// Queues the run's next fiber behind the running one: a kept fiber, or a new one on a stack
// that run() reserved.
void WorkItemFibers::queueFiber() {
    const Queueing own;
    Slot& slot = slots[queued++];
    if (queued <= fibers.size()) {
        boost::fibers::context::active()->schedule(slot.context);
    } else {
        countFibersMade(1);
        fibers.emplace_back(std::allocator_arg, stacks.allocator(&slot.stack),
                            [this, &slot] { serve(slot); });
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
