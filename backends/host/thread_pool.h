#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv::host {

// How idle workers wait. A worker that has seen no work for `spin` sleeps on the condition
// variable; one that has seen none for `giveBackAfter` first calls `giveBack` (if set), once
// per idle period after work (a worker that has run nothing yet does not call it), so that
// what it keeps for speed (fiber stacks) returns to the system.
struct IdlePolicy {
    // Long enough to bridge the gaps between the launches of a busy host: waking a sleeping
    // worker takes tens of microseconds on a virtual machine, and a pool whose spin is shorter
    // than the time to wake all its workers finds them asleep at every launch.
    static constexpr std::chrono::milliseconds kActiveSpin{10};

    std::chrono::nanoseconds spin = kActiveSpin;
    std::chrono::nanoseconds giveBackAfter = kActiveSpin;
    void (*giveBack)() = nullptr;
};

// The host backend's fixed set of worker threads, fed through one queue guarded by one mutex
// and one condition variable. Worker i pins itself to processor i modulo the hardware thread
// count. A task is any callable without arguments; what it throws stays in its future.
//
// An idle worker first spins, watching atomic hints, and only then sleeps on the condition
// variable; it does not sleep while a batch is still running, since the next one usually
// follows it at once. A worker woken for a batch wakes further sleepers while the batch has
// unclaimed tasks, so the launching thread makes at most kWakeFanOut wake-up calls. A queue entry
// is one task, or a batch of tasks: once a batch reaches the front of the queue, every idle worker
// claims its next task with one compare-and-swap, so a launch's tasks start on all workers at once
// instead of being handed out one lock hand-over (and its cache-line transfers) after another.
class ThreadPool {
public:
    // Starts n workers. Throws (std::system_error) when a thread cannot be started; the
    // workers started so far are stopped and joined first.
    explicit ThreadPool(unsigned long n, IdlePolicy idle = {});
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Sets the stop flag, wakes every worker and joins them in creation order. Tasks still
    // queued run first: a worker leaves only when nothing is left to take.
    ~ThreadPool();

    // Queues f and returns the future of its completion. Throws std::runtime_error
    // "enqueue on stopped ThreadPool" once the pool is stopping; nothing is queued then.
    template <class F>
    std::future<void> enqueue(F&& f) {
        static_assert(std::is_invocable_v<std::decay_t<F>&>, "a task takes no arguments");
        std::packaged_task<void()> task(std::forward<F>(f));
        std::future<void> done = task.get_future();
        push(std::move(task));
        return done;
    }

    // Queues count tasks f(0) .. f(count - 1), which start in index order, each on whichever
    // worker claims it. The one future they share is ready when all have ended and holds the
    // exception of the first that threw (they all run). Throws as enqueue does; nothing is
    // queued then. f is called concurrently from several workers.
    template <class F>
    std::future<void> enqueueBatch(std::size_t count, F&& f) {
        static_assert(std::is_invocable_v<const std::decay_t<F>&, std::size_t>,
                      "a batch task takes its index");
        return pushBatch(count, std::function<void(std::size_t)>(std::forward<F>(f)));
    }

    unsigned long size() const { return workers.size(); }

    // Workers asleep on the condition variable right now.
    std::size_t sleeping();

    // The processor worker `worker` pins itself to when the platform reports
    // `hardwareThreads` hardware threads: worker mod hardwareThreads. None when the count is
    // 0 or the processor does not fit a 1024-entry processor set; such a worker runs unpinned.
    static std::optional<unsigned> processorOf(unsigned long worker, unsigned hardwareThreads);

    // The index of the calling thread among the workers of the pool that started it, or -1
    // on a thread that is no pool worker.
    static long currentWorker();

private:
    struct Batch;  // the tasks of one enqueueBatch, in queue entries of at most kMaxChunk
    struct Chunk;
    struct Entry {
        std::packaged_task<void()> task;  // a single task, or
        Chunk* chunk;                     // part of a batch
    };
    struct Work {
        std::packaged_task<void()> task;
        Chunk* chunk = nullptr;
        std::size_t index = 0;  // within the chunk
    };

    void push(std::packaged_task<void()>&& task);
    std::future<void> pushBatch(std::size_t count, std::function<void(std::size_t)>&& f);
    struct IdleState;

    void wake(std::size_t tasks, std::size_t sleeping);
    void work(unsigned long index);
    bool take(Work& work, bool ranNothing);
    bool spinFor(Work& work, std::unique_lock<std::mutex>& lock, IdleState& idle, bool& taken);
    void sleep(std::unique_lock<std::mutex>& lock, IdleState& idle);
    bool waitForWork(std::unique_lock<std::mutex>& lock,
                     std::optional<std::chrono::steady_clock::time_point> until);
    bool claimOpenChunk(Work& work);
    bool openChunkHasTasks() const;
    std::size_t unclaimedLocked() const;
    bool readyLocked() const;
    bool popLocked(Work& work);
    void openLocked(Chunk& chunk, std::size_t next);
    static void run(Work& work);
    void shutdown();

    const IdlePolicy idle;
    std::vector<std::thread> workers;
    std::deque<Entry> tasks;
    std::mutex queueMutex;
    std::condition_variable condition;
    std::atomic<bool> stop{false};
    std::size_t sleepers = 0;         // workers waiting on the condition; guarded by queueMutex
    std::uint32_t chunkSequence = 0;  // chunks opened so far; guarded by queueMutex

    // What idle workers watch, on cache lines of their own. `queued` is tasks.size(), written
    // under the mutex. The open chunk is the batch entry last taken from the queue: `claim`
    // packs its sequence number, the index of its next unclaimed task and its size.
    // `running` counts the batches that have not ended.
    alignas(64) std::atomic<std::size_t> queued{0};
    std::atomic<std::size_t> running{0};
    alignas(64) std::atomic<std::uint64_t> claim{0};
    std::atomic<Chunk*> openChunk{nullptr};
};

}  // namespace orv::host
