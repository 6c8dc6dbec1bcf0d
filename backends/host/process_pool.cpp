#include "backends/host/process_pool.h"

#include <memory>
#include <vector>

namespace orv::host {

namespace {

// The pools of ancestor processes, kept where the leak checker still reaches them: their
// memory stays allocated in a child, where nothing may free it.
std::vector<ThreadPool*>& abandonedPools() {
    static auto* const pools = new std::vector<ThreadPool*>();
    return *pools;
}

}  // namespace

ProcessPool::ProcessPool(unsigned long workers, IdlePolicy idle, const rt::CallGate& gate)
    : workers_(workers),
      idle_(idle),
      gate_(gate),
      pool_(new ThreadPool(workers, idle)),
      lineage_(gate.lineage()) {}

// Only this process's own pool is stopped; an ancestor's stays as it was left.
ProcessPool::~ProcessPool() {
    if (lineage_.load(std::memory_order_relaxed) == gate_.lineage())
        delete pool_.load(std::memory_order_relaxed);
    else
        try {
            abandonedPools().push_back(pool_.load(std::memory_order_relaxed));
        } catch (
            ...) {  // without memory to keep it listed, the pool is only lost to the leak checker
        }
}

ThreadPool& ProcessPool::renew() {
    std::lock_guard lock(renewing_);
    const std::uint32_t lineage = gate_.lineage();
    if (lineage_.load(std::memory_order_relaxed) != lineage) {
        auto fresh = std::make_unique<ThreadPool>(workers_, idle_);
        abandonedPools().push_back(pool_.load(std::memory_order_relaxed));
        pool_.store(fresh.release(), std::memory_order_relaxed);
        lineage_.store(lineage, std::memory_order_release);
    }
    return *pool_.load(std::memory_order_relaxed);
}

}  // namespace orv::host
