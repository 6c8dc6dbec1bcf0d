#include "backends/host/thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "backends/host/host_trace.h"
#include "backends/host/spin_wait.h"

namespace orv::host {

namespace {

thread_local long t_workerIndex = -1;

// The launching thread wakes at most this many sleeping workers, and so does each worker it
// wakes while tasks remain unclaimed: a launch onto a sleeping pool costs its thread a couple
// of system calls, not one per worker.
constexpr std::size_t kWakeFanOut = 2;

// How a batch's tasks are claimed without the lock. The invariants, in one place:
//  - A batch is queued as entries of at most kMaxChunk tasks ("chunks"). A worker that pops a
//    chunk entry under the mutex runs its task 0 itself and, when the chunk has more tasks,
//    makes it the open chunk: `openChunk` points to it and `claim` holds
//    sequence number (32 bits) | next task (16 bits) | chunk size (16 bits).
//    When the queue is empty and the open chunk fully claimed, pushBatch opens the batch's
//    first chunk itself, under the mutex, with next = 0 (it runs no task), and queues only
//    the others: a launch onto spinning workers then costs no lock hand-over before its
//    tasks start.
//  - A task of the open chunk is claimed by one compare-and-swap that raises `next`; only a
//    successful claim may touch the chunk, and it proves that `openChunk`, read before it,
//    named this word's chunk: the sequence number changes with every chunk opened.
//  - The next chunk opens only after the open one is fully claimed (popLocked refuses while
//    next < size): the open chunk's tasks are older than every queued entry, and a claimed
//    task keeps its chunk's batch alive until it ends.
//  - `queued` mirrors tasks.size() and is written under the mutex; spinners read it only as a
//    hint that the lock is worth trying.
constexpr std::uint64_t kNextTask = 1u << 16;
constexpr std::size_t kMaxChunk = 0xffff;

std::uint64_t claimWord(std::uint32_t sequence, std::size_t next, std::size_t size) {
    return std::uint64_t{sequence} << 32 | std::uint64_t{next} << 16 | std::uint64_t{size};
}
std::size_t nextOf(std::uint64_t claim) { return claim >> 16 & 0xffff; }
std::size_t sizeOf(std::uint64_t claim) { return claim & 0xffff; }

void pinToProcessor(unsigned long index) {
    const std::optional<unsigned> processor =
        ThreadPool::processorOf(index, std::thread::hardware_concurrency());
    if (!processor) return;
    // A worker starts with the processors its creator may use. One outside them (the host
    // program was started with an affinity mask, for instance under taskset) is left alone:
    // the worker runs unpinned rather than where the program was told not to run.
    cpu_set_t allowed;
    if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0 ||
        !CPU_ISSET(*processor, &allowed))
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(*processor, &set);
    (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

ThreadPool::ThreadPool(unsigned long n, IdlePolicy idle) : idle(idle) {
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

struct ThreadPool::Chunk {
    Batch* batch;
    std::size_t begin;  // the batch index of its first task
    std::size_t size;
};

// What the tasks of one batch share: the function, how many have not ended, the first failure
// and the promise behind the batch's future. Whoever ends the last task fulfils the promise
// and frees the batch.
struct ThreadPool::Batch {
    Batch(ThreadPool* pool, std::size_t count, std::function<void(std::size_t)>&& f)
        : pool(pool), f(std::move(f)), remaining(count) {
        chunks.reserve((count + kMaxChunk - 1) / kMaxChunk);
        for (std::size_t begin = 0; begin < count; begin += kMaxChunk)
            chunks.push_back(Chunk{this, begin, std::min(kMaxChunk, count - begin)});
    }

    ThreadPool* pool;
    std::function<void(std::size_t)> f;
    std::atomic<std::size_t> remaining;
    std::atomic<bool> failed{false};
    std::exception_ptr failure;  // written once, by the first task that failed
    std::promise<void> done;
    std::vector<Chunk> chunks;
};

void ThreadPool::push(std::packaged_task<void()>&& task) {
    std::size_t sleeping = 0;
    {
        std::unique_lock lock(queueMutex, std::defer_lock);
        lockSpinning(lock);
        if (stop.load(std::memory_order_relaxed))
            throw std::runtime_error("enqueue on stopped ThreadPool");
        tasks.push_back(Entry{std::move(task), nullptr});
        queued.store(tasks.size(), std::memory_order_relaxed);
        sleeping = sleepers;
    }
    wake(1, sleeping);
}

std::future<void> ThreadPool::pushBatch(std::size_t count, std::function<void(std::size_t)>&& f) {
    if (count == 0) {
        std::promise<void> none;
        none.set_value();
        return none.get_future();
    }
    auto batch = std::make_unique<Batch>(this, count, std::move(f));
    std::future<void> done = batch->done.get_future();
    std::size_t sleeping = 0;
    {
        std::unique_lock lock(queueMutex, std::defer_lock);
        lockSpinning(lock);
        if (stop.load(std::memory_order_relaxed))
            throw std::runtime_error("enqueue on stopped ThreadPool");
        // With nothing queued and the open chunk fully claimed, the first chunk opens here:
        // spinning workers claim its tasks at once, without first taking the lock to pop it.
        const bool openNow = tasks.empty() && !openChunkHasTasks();
        std::size_t pushed = 0;
        try {
            for (std::size_t c = openNow ? 1 : 0; c < batch->chunks.size(); ++c) {
                tasks.push_back(Entry{{}, &batch->chunks[c]});
                ++pushed;
            }
        } catch (...) {
            for (; pushed > 0; --pushed) tasks.pop_back();
            throw;
        }
        if (openNow) openLocked(batch->chunks[0], 0);
        queued.store(tasks.size(), std::memory_order_relaxed);
        running.fetch_add(1, std::memory_order_relaxed);
        sleeping = sleepers;
    }
    batch.release();  // owned by its tasks from now on
    wake(count, sleeping);
    return done;
}

void ThreadPool::wake(std::size_t taskCount, std::size_t sleeping) {
    // Spinning workers need no wake-up, and with none asleep nothing is signalled at all.
    const std::size_t n = std::min({taskCount, sleeping, kWakeFanOut});
    traceWake(n);
    for (std::size_t i = 0; i < n; ++i) condition.notify_one();
}

std::size_t ThreadPool::sleeping() {
    std::lock_guard lock(queueMutex);
    return sleepers;
}

bool ThreadPool::openChunkHasTasks() const {
    const std::uint64_t c = claim.load(std::memory_order_seq_cst);
    return nextOf(c) < sizeOf(c);
}

std::size_t ThreadPool::unclaimedLocked() const {
    const std::uint64_t c = claim.load(std::memory_order_seq_cst);
    std::size_t n = sizeOf(c) - std::min(nextOf(c), sizeOf(c));
    for (const Entry& entry : tasks) n += entry.chunk ? entry.chunk->size : 1;
    return n;
}

bool ThreadPool::readyLocked() const {
    return stop.load(std::memory_order_relaxed) || !tasks.empty() || openChunkHasTasks();
}

bool ThreadPool::claimOpenChunk(Work& work) {
    std::uint64_t c = claim.load(std::memory_order_seq_cst);
    while (nextOf(c) < sizeOf(c)) {
        Chunk* chunk = openChunk.load(std::memory_order_seq_cst);
        if (claim.compare_exchange_weak(c, c + kNextTask, std::memory_order_seq_cst)) {
            work.chunk = chunk;
            work.index = nextOf(c);
            return true;
        }
    }
    return false;
}

bool ThreadPool::popLocked(Work& work) {
    if (tasks.empty() || openChunkHasTasks()) return false;
    Entry entry = std::move(tasks.front());
    tasks.pop_front();
    queued.store(tasks.size(), std::memory_order_relaxed);
    work.task = std::move(entry.task);
    work.chunk = entry.chunk;
    work.index = 0;
    if (entry.chunk && entry.chunk->size > 1) openLocked(*entry.chunk, 1);
    return true;
}

void ThreadPool::openLocked(Chunk& chunk, std::size_t next) {
    openChunk.store(&chunk, std::memory_order_seq_cst);
    claim.store(claimWord(++chunkSequence, next, chunk.size), std::memory_order_seq_cst);
}

// What a worker knows of its idle period.
// A worker that has run nothing yet has nothing to give back: its first idle period counts as
// given back, so that every give-back follows work.
struct ThreadPool::IdleState {
    explicit IdleState(bool ranNothing) : gaveBack(ranNothing) {}
    std::chrono::steady_clock::time_point lastWork = std::chrono::steady_clock::now();
    bool gaveBack;

    void sawWork(std::chrono::steady_clock::time_point now) {
        lastWork = now;
        gaveBack = false;
    }
};

// Spins until work is taken (true, taken set), the pool has finished (true, taken clear), or
// the worker has seen no work for the idle spin (false). Queued work, and a batch still
// running, count as work seen: the pool is busy.
bool ThreadPool::spinFor(Work& work, std::unique_lock<std::mutex>& lock, IdleState& state,
                         bool& taken) {
    bool busy = false;
    for (unsigned round = 1;; ++round) {
        if (claimOpenChunk(work)) return taken = true;
        // The lock is only tried when there is something behind it, and only tried: a
        // spinning worker never sleeps on the mutex.
        if (queued.load(std::memory_order_relaxed) != 0 || stop.load(std::memory_order_relaxed)) {
            busy = true;
            if (lock.try_lock()) {
                const bool popped = popLocked(work);
                const bool finished = !popped && stop.load(std::memory_order_relaxed) &&
                                      tasks.empty() && !openChunkHasTasks();
                lock.unlock();
                if (popped) return taken = true;
                if (finished) {
                    taken = false;
                    return true;
                }
            }
        } else if (running.load(std::memory_order_relaxed) != 0) {
            busy = true;
        }
        cpuRelax();
        if (round % kSpinCheckInterval == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (busy) state.sawWork(now);
            busy = false;
            if (now - state.lastWork >= idle.spin) return false;
            yieldProcessor();
        }
    }
}

// Sleeps until there is work or the pool stops. A worker that has not given back since it last
// saw work does so first, once it has been idle for giveBackAfter.
void ThreadPool::sleep(std::unique_lock<std::mutex>& lock, IdleState& state) {
    if (idle.giveBack && !state.gaveBack) {
        if (waitForWork(lock, state.lastWork + idle.giveBackAfter)) return;
        idle.giveBack();
        state.gaveBack = true;
    }
    waitForWork(lock, std::nullopt);
}

// Waits on the condition variable until there is work or the pool stops (true), or until
// `until` (false). A worker woken for work wakes further sleepers for the tasks it will not
// take itself.
bool ThreadPool::waitForWork(std::unique_lock<std::mutex>& lock,
                             std::optional<std::chrono::steady_clock::time_point> until) {
    // An active worker woken while a batch runs goes back to its spin even when the task it
    // was woken for has been claimed by a spinning worker meanwhile: it must not sleep on
    // while the launch runs (the next launch would find it asleep). A passive one sleeps on.
    const bool spins = idle.spin.count() > 0;
    const auto ready = [this, spins] {
        return readyLocked() || (spins && running.load(std::memory_order_relaxed) != 0);
    };
    SleepTrace slept;
    lockSpinning(lock);
    ++sleepers;
    bool woken = true;
    if (until) {
        woken = condition.wait_until(lock, *until, ready);
    } else {
        condition.wait(lock, ready);
    }
    --sleepers;
    slept.woken(woken);
    const std::size_t others = woken ? unclaimedLocked() : 0;
    const std::size_t n = std::min({others > 0 ? others - 1 : 0, sleepers, kWakeFanOut});
    lock.unlock();
    traceWake(n);
    for (std::size_t i = 0; i < n; ++i) condition.notify_one();
    return woken;
}

bool ThreadPool::take(Work& work, bool ranNothing) {
    std::unique_lock lock(queueMutex, std::defer_lock);
    IdleState state(ranNothing);
    for (;;) {
        bool taken = false;
        if (spinFor(work, lock, state, taken)) return taken;
        sleep(lock, state);
        state.lastWork = std::chrono::steady_clock::now();
    }
}

void ThreadPool::run(Work& work) {
    if (!work.chunk) {
        work.task();
        work.task = {};
        return;
    }
    Batch& batch = *work.chunk->batch;
    try {
        batch.f(work.chunk->begin + work.index);
    } catch (...) {
        if (!batch.failed.exchange(true, std::memory_order_acq_rel))
            batch.failure = std::current_exception();
    }
    if (batch.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        batch.pool->running.fetch_sub(1, std::memory_order_relaxed);
        if (batch.failure) {
            batch.done.set_exception(batch.failure);
        } else {
            batch.done.set_value();
        }
        delete &batch;
    }
}

void ThreadPool::work(unsigned long index) {
    t_workerIndex = static_cast<long>(index);
    pinToProcessor(index);
    traceWorkerStart(index);
    Work next;
    for (bool first = true; take(next, first); first = false) run(next);
}

}  // namespace orv::host
