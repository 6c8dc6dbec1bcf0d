#pragma once

#include <atomic>
#include <cstdint>

#include "orv/host_kernel.h"

// A kernel whose work-items wait at the barrier unequally often, in every block of its slice:
// with kBranch the barrier stands in a branch that the odd work-items skip; with kTwice
// work-item 0 waits twice where the others wait once. Arguments: 0 UnequalLog*, 1 uint32_t
// shape (scalar).
namespace launch_kernels {

inline constexpr uint32_t kBranch = 0;
inline constexpr uint32_t kTwice = 1;

struct UnequalLog {
    std::atomic<int32_t> waits{0};  // waits that returned
    std::atomic<int32_t> ended{0};  // calls that returned
};

template <void (*Wait)(void*)>
void unequalWaits(const orv::host::KernelParams& p) {
    constexpr int m = 2;
    UnequalLog& log = *p.arg<UnequalLog>(0);
    const uint32_t shape = *p.arg<const uint32_t>(1);
    const int32_t x = p.workItem(m)->threadX;
    const int32_t waits = shape == kTwice ? (x == 0 ? 2 : 1) : (x % 2 == 0 ? 1 : 0);
    for (int32_t block = p.workItem(m)->blockBegin; block < p.workItem(m)->blockEnd; ++block) {
        for (int32_t w = 0; w < waits; ++w) {
            Wait(p.barrier(m));
            log.waits.fetch_add(1);
        }
    }
    log.ended.fetch_add(1);
}

}  // namespace launch_kernels
