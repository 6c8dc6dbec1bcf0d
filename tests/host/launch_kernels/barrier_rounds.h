#pragma once

#include <atomic>
#include <cstdint>

#include "orv/host_kernel.h"

// A kernel that checks its barrier: in every block of its slice each work-item arrives
// `rounds` times, and after each wait it checks that every work-item of its task had arrived
// that often. Arguments: 0 BarrierLog*, 1 uint32_t rounds (scalar).
namespace launch_kernels {

inline constexpr int kMaxTasks = 64;

struct BarrierLog {
    int32_t slice = 0;  // blocks per slice, to find a task's index from its first block
    std::atomic<int32_t> arrivals[kMaxTasks] = {};
    std::atomic<int32_t> early{0};  // waits that returned before every work-item had arrived
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> waits{0};
};

template <void (*Wait)(void*)>
void barrierRounds(const orv::host::KernelParams& p) {
    constexpr int m = 2;
    BarrierLog& log = *p.arg<BarrierLog>(0);
    const uint32_t rounds = *p.arg<const uint32_t>(1);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    const int32_t items = static_cast<int32_t>(p.geometry(m)->blockX);
    log.calls.fetch_add(1);
    std::atomic<int32_t>& arrivals = log.arrivals[w.blockBegin / log.slice % kMaxTasks];
    int32_t passed = 0;
    for (int32_t block = w.blockBegin; block < w.blockEnd; ++block) {
        for (uint32_t r = 0; r < rounds; ++r) {
            arrivals.fetch_add(1);
            Wait(p.barrier(m));
            ++passed;
            if (arrivals.load() < passed * items) log.early.fetch_add(1);
            log.waits.fetch_add(1);
        }
    }
}

}  // namespace launch_kernels
