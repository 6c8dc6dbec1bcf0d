#include "backends/host/thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "backends/host/spin_wait.h"

namespace orv::host {

namespace {

thread_local long t_workerIndex = -1;

// How long an idle worker stays awake looking for work before it sleeps on the condition
// variable. Launches that follow one another closely find their workers awake, so neither
// side pays a futex wake-up; an idle pool stops spinning after this long without work.
constexpr auto kIdleSpin = std::chrono::microseconds(250);

// The claim word: sequence number (32 bits) | next task (16 bits) | chunk size (16 bits). A
// batch goes into the queue in chunks of at most kMaxChunk tasks.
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

struct ThreadPool::Chunk {
    Batch* batch;
    std::size_t begin;  // the batch index of its first task
    std::size_t size;
};

// What the tasks of one batch share: the function, how many have not ended, the first failure
// and the promise behind the batch's future. Whoever ends the last task fulfils the promise
// and frees the batch.
struct ThreadPool::Batch {
    Batch(std::size_t count, std::function<void(std::size_t)>&& f)
        : f(std::move(f)), remaining(count) {
        chunks.reserve((count + kMaxChunk - 1) / kMaxChunk);
        for (std::size_t begin = 0; begin < count; begin += kMaxChunk)
            chunks.push_back(Chunk{this, begin, std::min(kMaxChunk, count - begin)});
    }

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
    auto batch = std::make_unique<Batch>(count, std::move(f));
    std::future<void> done = batch->done.get_future();
    std::size_t sleeping = 0;
    {
        std::unique_lock lock(queueMutex, std::defer_lock);
        lockSpinning(lock);
        if (stop.load(std::memory_order_relaxed))
            throw std::runtime_error("enqueue on stopped ThreadPool");
        std::size_t pushed = 0;
        try {
            for (Chunk& chunk : batch->chunks) {
                tasks.push_back(Entry{{}, &chunk});
                ++pushed;
            }
        } catch (...) {
            for (; pushed > 0; --pushed) tasks.pop_back();
            throw;
        }
        queued.store(tasks.size(), std::memory_order_relaxed);
        sleeping = sleepers;
    }
    batch.release();  // owned by its tasks from now on
    wake(count, sleeping);
    return done;
}

void ThreadPool::wake(std::size_t taskCount, std::size_t sleeping) {
    // One sleeping worker per task. Spinning workers need no wake-up, and with none asleep
    // nothing is signalled at all.
    const std::size_t n = std::min(taskCount, sleeping);
    if (n == 0) return;
    if (n == sleeping && n > 1) {
        condition.notify_all();
    } else {
        for (std::size_t i = 0; i < n; ++i) condition.notify_one();
    }
}

bool ThreadPool::openChunkHasTasks() const {
    const std::uint64_t c = claim.load(std::memory_order_seq_cst);
    return nextOf(c) < sizeOf(c);
}

bool ThreadPool::claimOpenChunk(Work& work) {
    std::uint64_t c = claim.load(std::memory_order_seq_cst);
    while (nextOf(c) < sizeOf(c)) {
        // Read before the claim and not touched before it succeeds: a successful
        // compare-and-swap proves that `chunk` is the chunk this word describes, since the next
        // one opens only after this one's last task was claimed. A claimed task has not ended,
        // so its chunk is still alive.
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
    // The open chunk's tasks are older than every queued entry: they are claimed first.
    if (tasks.empty() || openChunkHasTasks()) return false;
    Entry entry = std::move(tasks.front());
    tasks.pop_front();
    queued.store(tasks.size(), std::memory_order_relaxed);
    work.task = std::move(entry.task);
    work.chunk = entry.chunk;
    work.index = 0;
    if (entry.chunk && entry.chunk->size > 1) {
        openChunk.store(entry.chunk, std::memory_order_seq_cst);
        claim.store(claimWord(++chunkSequence, 1, entry.chunk->size), std::memory_order_seq_cst);
    }
    return true;
}

bool ThreadPool::take(Work& work) {
    std::unique_lock lock(queueMutex, std::defer_lock);
    for (;;) {
        auto deadline = std::chrono::steady_clock::now() + kIdleSpin;
        bool sawWork = false;
        for (unsigned round = 1;; ++round) {
            if (claimOpenChunk(work)) return true;
            // The lock is only tried when there is something behind it, and only tried: a
            // spinning worker never sleeps on the mutex.
            if (queued.load(std::memory_order_relaxed) != 0 ||
                stop.load(std::memory_order_relaxed)) {
                sawWork = true;
                if (lock.try_lock()) {
                    const bool popped = popLocked(work);
                    const bool finished = !popped && stop.load(std::memory_order_relaxed) &&
                                          tasks.empty() && !openChunkHasTasks();
                    lock.unlock();
                    if (popped) return true;
                    if (finished) return false;
                }
            }
            cpuRelax();
            if (round % kSpinCheckInterval == 0) {
                const auto now = std::chrono::steady_clock::now();
                // Work that other workers took first keeps this one awake: the pool is busy.
                if (sawWork) {
                    deadline = now + kIdleSpin;
                    sawWork = false;
                } else if (now >= deadline) {
                    break;
                }
                yieldProcessor();
            }
        }
        lockSpinning(lock);
        ++sleepers;
        condition.wait(lock, [this] {
            return stop.load(std::memory_order_relaxed) || !tasks.empty() || openChunkHasTasks();
        });
        --sleepers;
        lock.unlock();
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
    Work next;
    while (take(next)) run(next);
}

}  // namespace orv::host
