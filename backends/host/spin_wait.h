#pragma once

#include <sched.h>

#include <chrono>
#include <future>
#include <mutex>

namespace orv::host {

// Busy-wait helpers of the worker pool and the launching thread. Waits that usually end within
// microseconds spin instead of sleeping in the kernel; every spin is bounded and ends in the
// ordinary blocking wait.

// Pause iterations between two looks at the clock.
inline constexpr unsigned kSpinCheckInterval = 64;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Lets another runnable thread of this processor go first. The pool has one worker per
// processor and the launching thread is one more, so a spinning thread may be sitting on the
// processor that the thread it waits for needs.
inline void yieldProcessor() { sched_yield(); }

// Takes the lock, trying for a short while before sleeping on it: it is held only to move one
// queue entry.
inline void lockSpinning(std::unique_lock<std::mutex>& lock) {
    for (unsigned i = 0; i < kSpinCheckInterval; ++i) {
        if (lock.try_lock()) return;
        cpuRelax();
    }
    lock.lock();
}

// Waits for `done`, spinning for at most `spin` before sleeping on it. The spin does not
// yield: the worker that shares this thread's processor could only spin in its place while
// the other workers take the tasks; once asleep, this thread leaves the processor to it.
inline void waitSpinning(const std::future<void>& done, std::chrono::nanoseconds spin) {
    const auto deadline = std::chrono::steady_clock::now() + spin;
    for (unsigned round = 1;; ++round) {
        if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
        cpuRelax();
        if (round % kSpinCheckInterval == 0 && std::chrono::steady_clock::now() >= deadline) break;
    }
    done.wait();
}

}  // namespace orv::host
