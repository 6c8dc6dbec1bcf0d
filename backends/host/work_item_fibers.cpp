#include "backends/host/work_item_fibers.h"

#include <algorithm>
#include <boost/fiber/operations.hpp>

namespace orv::host {

namespace {

// The thread's fibers once they exist; the idle give-back must not make them.
constinit thread_local WorkItemFibers* t_fibers = nullptr;

}  // namespace

WorkItemFibers& WorkItemFibers::local() {
    thread_local WorkItemFibers fibers;
    return fibers;
}

void WorkItemFibers::giveBackIdle() {
    if (t_fibers) t_fibers->giveBack(kIdleFibers);
}

WorkItemFibers::WorkItemFibers() : stacks(FiberStackPool::local()) {
    t_fibers = this;
    // Boost.Fiber's state of this thread is made here, after the stack pool and before this
    // object is complete. Thread exit destroys in reverse: this object first, while its
    // fibers can still be ended, and the pool last, after the scheduler's final releases have
    // given their stacks back.
    boost::fibers::context::active();
}

WorkItemFibers::~WorkItemFibers() {
    t_fibers = nullptr;
    retire(0);
}

void WorkItemFibers::run(std::size_t items, Body b, void* t) {
    if (items > fibers.size()) {
        // Every stack and slot a new fiber needs is had first: a run that stopped part-way
        // would leave its started work-items waiting at a barrier that never fills.
        stacks.reserve(items - fibers.size());
        fibers.reserve(items);
        while (slots.size() < items) slots.emplace_back();
    }
    body = b;
    task = t;
    pending = items;
    waiting = boost::fibers::context::active();
    // Resumed and new fibers join the ready queue in work-item order; they start when this
    // context suspends.
    const std::size_t kept = std::min(items, fibers.size());
    for (std::size_t x = 0; x < kept; ++x) waiting->schedule(slots[x].context);
    for (std::size_t x = kept; x < items; ++x) {
        Slot& slot = slots[x];
        slot.x = x;
        fibers.emplace_back(std::allocator_arg, stacks.allocator(&slot.stack),
                            [this, &slot] { serve(slot); });
    }
    waiting->suspend();
    retire(kRetained);
    touched = std::max(touched, std::min(items, fibers.size()));
    if (touched * (FiberStackPool::stackSize() - kKeptTop) > kResidentBound) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastGiveBack >= kBoundInterval) {
            giveBack(kRetained);
            lastGiveBack = now;
        }
    }
}

void WorkItemFibers::giveBack(std::size_t keep) {
    retire(keep);
    const std::size_t n = std::min(touched, fibers.size());
    std::vector<void*> bottoms(n);
    for (std::size_t x = 0; x < n; ++x) bottoms[x] = slots[x].stack;
    FiberStackPool::discard(bottoms.data(), n, kKeptTop);
    touched = 0;
}

void WorkItemFibers::serve(Slot& slot) {
    slot.context = boost::fibers::context::active();
    while (!slot.quit) {
        body(task, slot.x);
        // The last work-item to end hands the thread back to run(), once it has suspended.
        if (--pending == 0) slot.context->schedule(waiting);
        slot.context->suspend();
    }
}

void WorkItemFibers::retire(std::size_t keep) {
    if (fibers.size() <= keep) return;
    boost::fibers::context* self = boost::fibers::context::active();
    for (std::size_t x = keep; x < fibers.size(); ++x) {
        slots[x].quit = true;
        self->schedule(slots[x].context);
    }
    for (std::size_t x = keep; x < fibers.size(); ++x) fibers[x].join();
    fibers.erase(fibers.begin() + static_cast<std::ptrdiff_t>(keep), fibers.end());
    slots.resize(keep);
    // The ended fibers are released by the scheduler's next pass, which gives their stacks
    // back to the pool; then their pages go back to the system, all in a few calls.
    boost::this_fiber::yield();
    stacks.trim();
}

}  // namespace orv::host
