#pragma once

#include <mutex>

namespace orv::host {

// Busy-wait helpers of the worker pool and the threads waiting for it. Waits that usually end
// within microseconds spin instead of sleeping in the kernel; every spin is bounded and ends in
// a blocking wait.

// Pause rounds between two looks at the clock.
inline constexpr unsigned kSpinCheckInterval = 64;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Pauses between two looks at what a spinning thread waits for, doubling up to kMaxPauses
// (about a microsecond): a spinner that has waited a while loads the lines it watches less
// often, while one that has just worked sees new work at once.
class SpinBackoff {
public:
    static constexpr unsigned kMaxPauses = 16;

    void pause() {
        for (unsigned i = 0; i < pauses; ++i) cpuRelax();
        pauses = pauses < kMaxPauses ? 2 * pauses : kMaxPauses;
    }
    void reset() { pauses = 1; }

private:
    unsigned pauses = 1;
};

// Takes the lock, trying for a short while before sleeping on it: it is held only to move a
// few queue entries.
inline void lockSpinning(std::unique_lock<std::mutex>& lock) {
    for (unsigned i = 0; i < kSpinCheckInterval; ++i) {
        if (lock.try_lock()) return;
        cpuRelax();
    }
    lock.lock();
}

}  // namespace orv::host
