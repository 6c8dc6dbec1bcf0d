#include "backends/host/thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <stdexcept>

#include "backends/host/spin_wait.h"

namespace orv::host {

namespace {

thread_local long t_workerIndex = -1;

// How long an idle worker stays awake looking for work before it sleeps on the condition
// variable. Launches that follow one another closely find their workers awake, so neither
// side pays a futex wake-up; an idle pool stops spinning after this long.
constexpr auto kIdleSpin = std::chrono::microseconds(50);

void pinToProcessor(unsigned long index) {
    const std::optional<unsigned> processor =
        ThreadPool::processorOf(index, std::thread::hardware_concurrency());
    if (!processor) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(*processor, &set);
    // Refused when the processor is not available to the process: the worker runs unpinned.
    (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

ThreadPool::ThreadPool(unsigned long n) {
    workers.reserve(n);
    try {
        for (unsigned long i = 0; i < n; ++i) workers.emplace_back(&ThreadPool::work, this, i);
    } catch (...) {
        // Joinable threads must not be destroyed: stop and join those already running.
        shutdown();
        throw;
    }
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::shutdown() {
    {
        std::lock_guard lock(queueMutex);
        stop.store(true, std::memory_order_relaxed);
    }
    condition.notify_all();
    for (std::thread& worker : workers) worker.join();
}

std::optional<unsigned> ThreadPool::processorOf(unsigned long worker, unsigned hardwareThreads) {
    if (hardwareThreads == 0) return std::nullopt;
    const auto processor = static_cast<unsigned>(worker % hardwareThreads);
    if (processor >= CPU_SETSIZE) return std::nullopt;
    return processor;
}

long ThreadPool::currentWorker() { return t_workerIndex; }

void ThreadPool::push(std::packaged_task<void()>&& task) {
    {
        std::unique_lock lock(queueMutex, std::defer_lock);
        lockSpinning(lock);
        if (stop.load(std::memory_order_relaxed))
            throw std::runtime_error("enqueue on stopped ThreadPool");
        tasks.push_back(std::move(task));
        queued.store(tasks.size(), std::memory_order_relaxed);
    }
    // Cheap when every worker is spinning: the condition variable has no sleeper to wake.
    condition.notify_one();
}

bool ThreadPool::spinForWork(std::unique_lock<std::mutex>& lock) {
    const auto deadline = std::chrono::steady_clock::now() + kIdleSpin;
    for (unsigned round = 1;; ++round) {
        // The lock is only tried when there is work, and only tried: a spinning worker never
        // sleeps on the mutex, and one that lost the task to another worker spins on.
        if ((queued.load(std::memory_order_relaxed) != 0 || stop.load(std::memory_order_relaxed)) &&
            lock.try_lock()) {
            if (!tasks.empty() || stop.load(std::memory_order_relaxed)) return true;
            lock.unlock();
        }
        cpuRelax();
        if (round % kSpinCheckInterval == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            yieldProcessor();
        }
    }
}

void ThreadPool::work(unsigned long index) {
    t_workerIndex = static_cast<long>(index);
    pinToProcessor(index);
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(queueMutex, std::defer_lock);
            if (!spinForWork(lock)) lockSpinning(lock);
            condition.wait(lock, [this] {
                return stop.load(std::memory_order_relaxed) || !tasks.empty();
            });
            if (tasks.empty()) return;  // stopping, and every queued task has been taken
            task = std::move(tasks.front());
            tasks.pop_front();
            queued.store(tasks.size(), std::memory_order_relaxed);
        }
        task();
    }
}

}  // namespace orv::host
