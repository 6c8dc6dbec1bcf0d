#pragma once

#include <boost/context/stack_context.hpp>
#include <cstddef>
#include <vector>

namespace orv::host {

// The fiber stacks of one worker thread. Every stack has Boost's default fixed size (128 KiB
// here). A pool maps its stacks many at a time, side by side in one mapping, untouched until a
// fiber runs on one, so what is resident is what the fibers used and a wide launch costs the
// process a few mappings, not one or two per stack (the system's limit on mappings is some
// 65,000). Below every stack in use lies a no-access guard page, made where the system can
// without splitting the mapping. Stacks given back stay in the pool until release(); discard()
// returns the pages a stack in use has touched.
//
// All pools of the process together hold at most as many stacks as fit in physical memory: a
// request beyond that fails at once with std::bad_alloc instead of exhausting the machine.
class FiberStackPool {
public:
    // The calling thread's pool, made on first use.
    static FiberStackPool& local();

    FiberStackPool();
    FiberStackPool(const FiberStackPool&) = delete;
    FiberStackPool& operator=(const FiberStackPool&) = delete;
    ~FiberStackPool();

    // Makes sure `count` stacks are free, so that the next `count` fibers get theirs without
    // failing. Throws std::bad_alloc when the process-wide budget would be exceeded or the
    // stacks cannot be mapped; the stacks mapped until then stay in the pool.
    void reserve(std::size_t count);

    // Unmaps the free stacks, side by side ones in one call.
    void release();

    // Returns to the system every page of the free stacks; they stay mapped (and in the pool)
    // and read as zero when touched again.
    void trim() noexcept;

    // Returns to the system the pages of each of the `count` stacks starting at bottoms[i]
    // below its top `keepTop` bytes, where a suspended fiber keeps its frames; they read as
    // zero when touched again. All stacks in a few system calls.
    static void discard(void* const* bottoms, std::size_t count, std::size_t keepTop) noexcept;

    std::size_t available() const { return free.size(); }

    static std::size_t stackSize();
    // Stacks mapped by all pools of the process, free or in use.
    static std::size_t mappedStacks();
    // How many stacks the process may map at most.
    static std::size_t stackBudget();

    // The stack allocator handed to boost::fibers::fiber: it takes stacks from `pool` and puts
    // them back into the pool of the thread that destroys the fiber, which is the thread that
    // ran it (a worker's fibers never leave it). The lowest address of the stack it hands out
    // goes to *bottom, so that the fiber's owner can discard what the fiber touched.
    struct Allocator {
        FiberStackPool* pool;
        void** bottom;
        boost::context::stack_context allocate();
        void deallocate(boost::context::stack_context& stack) noexcept;
    };
    Allocator allocator(void** bottom) { return Allocator{this, bottom}; }

private:
    boost::context::stack_context take();
    void give(boost::context::stack_context& stack) noexcept;

    std::vector<void*> free;  // lowest addresses of the free stacks
    std::size_t owned = 0;    // stacks this pool mapped and has not unmapped, free or lent
};

}  // namespace orv::host
