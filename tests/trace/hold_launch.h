#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

// The word through which the trace kernel hold_launch and its caller hand over: the caller
// makes it Idle, the kernel InFlight once it runs, and the caller Released to let the launch
// end. The two sides live in different shared objects, each with its own table of
// std::atomic waiters, so they wait and wake on the word's futex itself.
enum HoldState : uint32_t { Idle, InFlight, Released };

inline void holdSet(std::atomic<uint32_t>& hold, HoldState state) {
    hold.store(state);
    syscall(SYS_futex, &hold, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Returns once `hold` is no longer `state`.
inline void holdWhile(std::atomic<uint32_t>& hold, HoldState state) {
    while (hold.load() == state)
        syscall(SYS_futex, &hold, FUTEX_WAIT_PRIVATE, state, nullptr, nullptr, 0);
}
