#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv::host {

// How idle workers wait, and how long a task waits for its own worker. A worker that has had
// nothing to take for `spin` since its last task (or since it was woken) sleeps; one that has been
// idle for `giveBackAfter` first calls `giveBack` (if set), once per idle period after work (a
// worker that has run nothing yet does not call it), so that what it keeps for speed (fiber stacks)
// returns to the system.
struct IdlePolicy {
    // Long enough to bridge the gaps between the launches of a busy host: waking a sleeping
    // worker takes tens of microseconds on a virtual machine, and a pool whose spin is shorter
    // than the time to wake all its workers finds them asleep at every launch.
    static constexpr std::chrono::milliseconds kActiveSpin{10};

    // A task is taken by any worker once it has waited this long without its own worker
    // looking for work (the worker is busy, or off its processor): longer than a spinning
    // worker takes between two looks, short against a task that runs.
    static constexpr std::chrono::microseconds kStealAfter{3};

    std::chrono::nanoseconds spin = kActiveSpin;
    std::chrono::nanoseconds giveBackAfter = kActiveSpin;
    void (*giveBack)() = nullptr;
    std::chrono::nanoseconds stealAfter = kStealAfter;
};

// The host backend's fixed set of worker threads. Worker i pins itself to processor i modulo
// the hardware thread count. A task is any callable without arguments; what it throws stays in
// its future.
//
// Placement is stable, as a static schedule's is: task i of a batch goes to lane i mod n, the
// lane of worker i, which takes it first; so a launch's slices land on the processors that held
// them last time, with their caches. A task that its worker cannot start soon (the worker is
// asleep, busy with an earlier task, or kept off its processor) is taken by another worker
// after a short grace: concurrent batches from several threads all progress, oldest first.
// Single tasks go to one shared lane that every worker takes from. Each lane holds one open
// queue entry whose tasks are claimed by compare-and-swap, without the lock; the entries behind
// it wait in the lane's backlog, under the mutex.
//
// An idle worker spins with a pause instruction, backing off, for its own spin window since its
// last task, and then sleeps on a futex whatever else runs; a pool with more workers than the
// processors it may run on does not spin at all. A launch wakes, with one system call,
// exactly the sleeping workers whose lanes it fed.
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
        auto task = std::make_shared<std::packaged_task<void()>>(std::forward<F>(f));
        std::future<void> done = task->get_future();
        pushBatch(
            1, [task](std::size_t) { (*task)(); }, true);
        return done;
    }

    // Queues count tasks f(0) .. f(count - 1); task i goes to worker i mod size() first (see
    // above). The one future they share is ready when all have ended and holds the exception of
    // the first that threw (they all run). Throws as enqueue does; nothing is queued then. f is
    // called concurrently from several workers.
    template <class F>
    std::future<void> enqueueBatch(std::size_t count, F&& f) {
        static_assert(std::is_invocable_v<const std::decay_t<F>&, std::size_t>,
                      "a batch task takes its index");
        return pushBatch(count, std::function<void(std::size_t)>(std::forward<F>(f)), false);
    }

    // Waits for `done`, a future of this pool's tasks, spinning for at most `spin` (not at all
    // in a pool that waits passively) before sleeping on it. While the worker of the processor the
    // caller runs on has a task to start, the caller yields that processor to it instead of
    // spinning.
    void wait(const std::future<void>& done, std::chrono::nanoseconds spin);

    unsigned long size() const { return workers.size(); }

    // Workers asleep (or about to sleep) right now.
    std::size_t sleeping() const;

    // The processor worker `worker` pins itself to when the platform reports
    // `hardwareThreads` hardware threads: worker mod hardwareThreads. None when the count is
    // 0 or the processor does not fit a 1024-entry processor set; such a worker runs unpinned.
    static std::optional<unsigned> processorOf(unsigned long worker, unsigned hardwareThreads);

    // The index of the calling thread among the workers of the pool that started it, or -1
    // on a thread that is no pool worker.
    static long currentWorker();

private:
    struct Batch;
    struct Entry;
    struct Lane;
    class Call;
    struct Work {
        Entry* entry = nullptr;
        std::size_t index = 0;  // within the entry
    };

    std::future<void> pushBatch(std::size_t count, std::function<void(std::size_t)>&& f,
                                bool shared);
    void work(unsigned long index);
    bool find(unsigned long self, std::int64_t now, Work& work);
    bool claim(Lane& lane, Work& work);
    bool stealable(const Lane& lane, std::int64_t since, std::int64_t now) const;
    bool openBacklog(Lane& lane);
    bool openLocked(Lane& lane);
    bool pending() const;
    bool drained();
    bool sleep(unsigned long self, std::optional<std::chrono::steady_clock::time_point> until);
    void wakeLanes(std::size_t fed, bool shared);
    static void run(Work& work);
    void shutdown();

    // More workers than processors they may run on: the pool waits passively.
    const bool crowded;
    const IdlePolicy idle;
    std::vector<std::thread> workers;
    // lanes[i] for worker i, then the shared lane.
    std::unique_ptr<Lane[]> lanes;
    std::size_t laneCount = 0;
    // The worker pinned to each processor (-1: none), for a waiting thread to find the worker
    // it shares its processor with.
    std::vector<long> workerOnProcessor;
    mutable std::mutex queueMutex;  // guards the backlogs and the opening of lane entries
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> callers{0};  // threads inside enqueue, enqueueBatch or wait
    std::uint64_t arrivals = 0;  // batches queued so far, their order; guarded by queueMutex
    std::atomic<std::uint64_t> published{0};  // batches whose every task is in its lane
    // Bit i % 32 of sleepers[i / 32] is set while worker i sleeps or is about to; the word is
    // the futex the worker sleeps on, woken by bit set.
    std::unique_ptr<std::atomic<std::uint32_t>[]> sleepers;
    std::size_t sleeperWords = 0;
};

}  // namespace orv::host
