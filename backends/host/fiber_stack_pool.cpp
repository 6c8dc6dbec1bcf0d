#include "backends/host/fiber_stack_pool.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/context/stack_traits.hpp>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>

#include "backends/host/physical_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace orv::host {

namespace {

std::atomic<std::size_t> g_mappedStacks{0};

// The pool of this thread while it exists. A fiber that Boost.Fiber releases only during
// thread exit, after the pool is gone, finds null here and its stack is unmapped directly.
constinit thread_local FiberStackPool* t_pool = nullptr;

// Stacks of one size side by side start at the same cache set, and so do the fiber records and
// frames at their tops: a task's hundreds of fibers would compete for a few sets of every
// cache. Each stack therefore starts at one of 16 offsets 256 bytes apart in its first page
// (Boost aligns a fiber's record to 256 bytes), and each stack's slot is one page longer than
// the stack, so that neighbouring stacks also fall on different sets of the larger caches; the
// extra page is address space only and never touched. The lowest page of a slot is the guard
// of its stack, made when a fiber first takes the stack: a fiber whose frames pass the stack's
// size faults there at once instead of writing into the stack below.
constexpr std::size_t kColours = 16;
constexpr std::size_t kColourStep = 256;
// Stacks per mapping: few mappings for the widest launch, and a mapping the system refuses
// part-way through a launch's stacks leaves only this many short.
constexpr std::size_t kStacksPerMapping = 256;

#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
#endif

std::size_t pageSize() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t slotSize() { return FiberStackPool::stackSize() + 2 * pageSize(); }

std::uintptr_t pageDown(std::uintptr_t address) { return address - address % pageSize(); }

std::uintptr_t slotOf(void* bottom) {
    return pageDown(reinterpret_cast<std::uintptr_t>(bottom)) - pageSize();
}

// Maps `count` slots side by side and appends the lowest addresses of their stacks to `out`;
// false when the system refuses. Most of a stack is never touched, so no swap is set aside
// for it: what the stacks may hold is bounded by the budget below.
bool mapStacks(std::size_t count, std::vector<void*>& out) {
    static std::atomic<std::size_t> next{0};
    void* mapping = mmap(nullptr, count * slotSize(), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return false;
    const std::size_t colour = next.fetch_add(count, std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<char*>(mapping) + i * slotSize() + pageSize() +
                      (colour + i) % kColours * kColourStep);
    }
    return true;
}

// Makes the page below the stack at `bottom` fault on any access. A guard marker (Linux 6.13
// on) keeps the mapping whole and outlives the stack's pages being dropped; before that, the
// page's protection changes, which splits the mapping. Should both be refused (the system out
// of memory for page tables), the stack runs unguarded rather than failing a launch that has
// already started.
void guard(void* bottom) {
    static std::atomic<bool> markers{true};
    void* page = reinterpret_cast<void*>(slotOf(bottom));
    if (markers.load(std::memory_order_relaxed)) {
        if (madvise(page, pageSize(), MADV_GUARD_INSTALL) == 0) return;
        if (errno != EINVAL) return;
        markers.store(false, std::memory_order_relaxed);
    }
    mprotect(page, pageSize(), PROT_NONE);
}

// Calls f(range) for each run of side by side slots of the stacks at `bottoms`, which it sorts.
template <class F>
void forEachRun(std::vector<void*>& bottoms, F&& f) {
    std::sort(bottoms.begin(), bottoms.end());
    for (std::size_t i = 0; i < bottoms.size();) {
        const std::uintptr_t from = slotOf(bottoms[i]);
        std::uintptr_t to = from + slotSize();
        for (++i; i < bottoms.size() && slotOf(bottoms[i]) == to; ++i) to += slotSize();
        f(iovec{reinterpret_cast<void*>(from), to - from});
    }
}

void unmapRun(const iovec& run) {
#if defined(__SANITIZE_ADDRESS__)
    // A fiber's entry frame never returns, so its redzones stay poisoned; the addresses may
    // next hold a thread stack or a heap block, which must not inherit them.
    ASAN_UNPOISON_MEMORY_REGION(run.iov_base, run.iov_len);
#endif
    munmap(run.iov_base, run.iov_len);
    g_mappedStacks.fetch_sub(run.iov_len / slotSize(), std::memory_order_relaxed);
}

// Unmaps the stack at `bottom`, a slot that no pool holds.
void unmapStack(void* bottom) {
    unmapRun(iovec{reinterpret_cast<void*>(slotOf(bottom)), slotSize()});
}

// Claims `count` stacks of the process-wide budget, or throws std::bad_alloc.
void claimBudget(std::size_t count) {
    const std::size_t budget = FiberStackPool::stackBudget();
    std::size_t mapped = g_mappedStacks.load(std::memory_order_relaxed);
    do {
        if (count > budget || mapped > budget - count) throw std::bad_alloc();
    } while (
        !g_mappedStacks.compare_exchange_weak(mapped, mapped + count, std::memory_order_relaxed));
}

// A descriptor of this process for process_madvise, or -1 where there is none. Made again in a
// child process, whose pid differs. Lock-free: workers give pages back outside any call, so a
// fork can come while one is here, and a lock it held would stay held in the child for good.
int selfDescriptor() {
    // pid << 32 | (descriptor + 1); 0 before the first look.
    static std::atomic<std::uint64_t> cached{0};
    const auto descriptorOf = [](std::uint64_t word) {
        return static_cast<int>(static_cast<std::uint32_t>(word)) - 1;
    };
    const auto pid = static_cast<std::uint32_t>(getpid());
    std::uint64_t word = cached.load(std::memory_order_acquire);
    if (word >> 32 == pid) return descriptorOf(word);
    const int made = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const std::uint64_t mine = std::uint64_t{pid} << 32 | static_cast<std::uint32_t>(made + 1);
    // What an ancestor made is left open: the child may have closed or reused that number.
    if (cached.compare_exchange_strong(word, mine, std::memory_order_acq_rel)) return made;
    if (made >= 0) close(made);  // another thread of this process made one first
    return descriptorOf(word);
}

// Returns pages to the system (MADV_DONTNEED) in as few system calls as the kernel allows.
// Each call that drops pages also flushes them from every processor running one of the
// process's threads, and on a virtual machine with its workers busy one flush costs tens to
// hundreds of microseconds: one call per stack made an idle pool take a second to give a wide
// launch's stacks back. process_madvise takes up to IOV_MAX ranges per call (any advice for the
// calling process since Linux 6.13, and their flushes batched since 6.16); where it refuses,
// one madvise per range. The ranges are gathered on the stack: giving pages back allocates
// nothing, so a run whose work-items have all ended cannot fail for it.
class PageDrop {
public:
    PageDrop() = default;
    PageDrop(const PageDrop&) = delete;
    PageDrop& operator=(const PageDrop&) = delete;
    ~PageDrop() { flush(); }

    void add(const iovec& range) {
        if (range.iov_len == 0) return;
        if (count == IOV_MAX) flush();
        ranges[count++] = range;
        bytes += range.iov_len;
    }

private:
    void flush() {
        static std::atomic<bool> batched{true};
        if (count == 0) return;
        const int self = batched.load(std::memory_order_relaxed) ? selfDescriptor() : -1;
        const long done =
            self >= 0 ? syscall(SYS_process_madvise, self, ranges, count, MADV_DONTNEED, 0u) : -1;
        if (done < 0 || static_cast<std::size_t>(done) != bytes) {
            if (done < 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM))
                batched.store(false, std::memory_order_relaxed);
            // Dropping a range twice is harmless: the pages already read as zero.
            for (std::size_t i = 0; i < count; ++i)
                madvise(ranges[i].iov_base, ranges[i].iov_len, MADV_DONTNEED);
        }
        count = 0;
        bytes = 0;
    }

    iovec ranges[IOV_MAX];
    std::size_t count = 0;
    std::size_t bytes = 0;
};

// The part of the stack starting at `bottom` below its top `keepTop` bytes, whole pages only;
// empty when there is none.
iovec belowTop(void* bottom, std::size_t keepTop) {
    const auto low = reinterpret_cast<std::uintptr_t>(bottom);
    const std::uintptr_t from = pageDown(low + pageSize() - 1);
    const std::uintptr_t to = pageDown(low + FiberStackPool::stackSize() -
                                       std::min(keepTop, FiberStackPool::stackSize()));
    if (to <= from) return iovec{nullptr, 0};
    return iovec{reinterpret_cast<void*>(from), to - from};
}

}  // namespace

FiberStackPool& FiberStackPool::local() {
    thread_local FiberStackPool pool;
    return pool;
}

FiberStackPool::FiberStackPool() { t_pool = this; }

FiberStackPool::~FiberStackPool() {
    if (t_pool == this) t_pool = nullptr;
    forEachRun(free, unmapRun);
}

std::size_t FiberStackPool::stackSize() {
    static const std::size_t size = boost::context::stack_traits::default_size();
    return size;
}

std::size_t FiberStackPool::mappedStacks() {
    return g_mappedStacks.load(std::memory_order_relaxed);
}

std::size_t FiberStackPool::stackBudget() {
    static const std::size_t budget = static_cast<std::size_t>(physicalMemoryBytes() / stackSize());
    return budget;
}

void FiberStackPool::reserve(std::size_t count) {
    if (free.size() >= count) return;
    const std::size_t missing = count - free.size();
    claimBudget(missing);
    std::size_t mapped = 0;
    try {
        // Room for every stack this pool owns, so that giving one back never allocates.
        free.reserve(owned + missing);
        while (mapped < missing) {
            const std::size_t n = std::min(missing - mapped, kStacksPerMapping);
            if (!mapStacks(n, free)) throw std::bad_alloc();
            mapped += n;
            owned += n;
        }
    } catch (...) {
        g_mappedStacks.fetch_sub(missing - mapped, std::memory_order_relaxed);
        throw;
    }
}

void FiberStackPool::discard(void* const* bottoms, std::size_t count,
                             std::size_t keepTop) noexcept {
    // MADV_FREE would be cheaper for a stack that is soon used again, but its pages stay
    // counted as resident until the system needs them: the process would look as large as
    // before. Advice on a range the stack never touched costs little.
    PageDrop drop;
    for (std::size_t i = 0; i < count; ++i) drop.add(belowTop(bottoms[i], keepTop));
}

void FiberStackPool::trim() noexcept {
    // Whole slots: what else their pages hold is the unused rest of the slots, and the guard
    // pages, which stay guards.
    PageDrop drop;
    forEachRun(free, [&drop](const iovec& run) { drop.add(run); });
}

void FiberStackPool::release() {
    forEachRun(free, unmapRun);
    owned -= free.size();
    free.clear();
}

boost::context::stack_context FiberStackPool::take() {
    reserve(1);
    void* bottom = free.back();
    free.pop_back();
    guard(bottom);
#if defined(__SANITIZE_ADDRESS__)
    // The entry frame of the previous fiber never returned; its redzones are still poisoned.
    ASAN_UNPOISON_MEMORY_REGION(bottom, stackSize());
#endif
    boost::context::stack_context stack;
    stack.size = stackSize();
    stack.sp = static_cast<char*>(bottom) + stack.size;
    return stack;
}

void FiberStackPool::give(boost::context::stack_context& stack) noexcept {
    void* bottom = static_cast<char*>(stack.sp) - stack.size;
    if (free.size() < free.capacity()) {
        free.push_back(bottom);
    } else {
        // A stack this pool did not map: it has no room kept for it.
        unmapStack(bottom);
    }
}

boost::context::stack_context FiberStackPool::Allocator::allocate() {
    boost::context::stack_context stack = pool->take();
    *bottom = static_cast<char*>(stack.sp) - stack.size;
    return stack;
}

void FiberStackPool::Allocator::deallocate(boost::context::stack_context& stack) noexcept {
    if (FiberStackPool* current = t_pool) {
        current->give(stack);
    } else {
        unmapStack(static_cast<char*>(stack.sp) - stack.size);
    }
}

}  // namespace orv::host
