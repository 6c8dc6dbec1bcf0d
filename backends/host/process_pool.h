#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "backends/host/thread_pool.h"
#include "rt/call_gate.h"

namespace orv::host {

// The worker pool of the process that runs now. A child forked from a process whose pool had
// started has none of its workers, and the pool's lock and condition may be held or waited on
// by threads that do not exist there: the child leaves that pool untouched for good (it can be
// neither used nor destroyed, as destroying it would join threads that are not there) and
// starts a pool of its own on its first launch. The parent is not touched.
class ProcessPool {
public:
    // Starts the pool of this process. Throws as ThreadPool's constructor does.
    ProcessPool(unsigned long workers, IdlePolicy idle, const rt::CallGate& gate);
    ProcessPool(const ProcessPool&) = delete;
    ProcessPool& operator=(const ProcessPool&) = delete;
    ~ProcessPool();

    // This process's pool, started on the first call in a child. Throws as ThreadPool's
    // constructor does; the next call tries again.
    ThreadPool& get() {
        if (lineage_.load(std::memory_order_acquire) != gate_.lineage()) [[unlikely]]
            return renew();
        return *pool_.load(std::memory_order_relaxed);
    }

private:
    ThreadPool& renew();

    const unsigned long workers_;
    const IdlePolicy idle_;
    const rt::CallGate& gate_;
    std::mutex renewing_;  // never held across a fork: forks wait for the calls inside
    std::atomic<ThreadPool*> pool_;
    std::atomic<std::uint32_t> lineage_;  // the gate's lineage that pool_ belongs to
};

}  // namespace orv::host
