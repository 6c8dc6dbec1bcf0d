#pragma once

// A replacement of the global operator new for test executables: allocations of one thread
// fail on demand, as they would when the process runs out of memory. Linking
// failing_allocator.cpp into an executable replaces operator new for the whole process, the
// plugins included.
namespace hardening {

// While alive, the `nth` allocation through operator new on this thread fails (std::bad_alloc,
// or null for the nothrow forms), and with `persist` every one after it as well.
class AllocationFailure {
public:
    AllocationFailure(long nth, bool persist);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

    // How many allocations have been refused so far.
    long refused() const;
};

}  // namespace hardening
