/*
 * Replaces the global operator new and delete so that a chosen allocation can be made to fail.
 * Each form of new goes through allocate, which first asks refuse whether the calling thread's
 * plan turns the request down. An AllocationFailure arms that plan when built and clears it when
 * destroyed; other threads are unaffected.
 */
#include "tests/hardening/failing_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace hardening {
namespace {

struct Plan {
    bool armed = false;
    bool persist = false;
    // Requests left, counting the one to refuse; 0 refuses nothing more.
    long countdown = 0;
    long refused = 0;
};

thread_local Plan t_plan;

bool refuse() {
    Plan& plan = t_plan;
    if (!plan.armed || plan.countdown == 0) return false;
    // From 3, two requests are granted (3 to 2, 2 to 1) and the third reaches 0 and is refused.
    if (--plan.countdown == 0) {
        ++plan.refused;
        // Back to 1, so the next request is refused too; left at 0, later ones are granted.
        if (plan.persist) plan.countdown = 1;
        return true;
    }
    return false;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (refuse()) return nullptr;
    // malloc(0) may return null, which would pass for a failed allocation.
    if (size == 0) size = 1;
    // Both branches give memory that free accepts, so the deletes can ignore size and alignment.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* memory = allocate(size, alignment);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

AllocationFailure::AllocationFailure(long nth, bool persist) {
    // Overwrites the thread's plan: a nested object replaces the outer one, and its end disarms
    // both.
    t_plan = Plan{true, persist, nth, 0};
}

AllocationFailure::~AllocationFailure() { t_plan = Plan{}; }

// Must be read on the arming thread before the object is destroyed, which resets the count.
long AllocationFailure::refused() const { return t_plan.refused; }

}  // namespace hardening

using hardening::allocate;
using hardening::allocateOrThrow;

constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) {
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
