#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv::host {

// The host backend's fixed set of worker threads, fed through one queue guarded by one mutex
// and one condition variable. Worker i pins itself to processor i modulo the hardware thread
// count. A task is any callable without arguments; what it throws stays in its future.
class ThreadPool {
public:
    // Starts n workers. Throws (std::system_error) when a thread cannot be started; the
    // workers started so far are stopped and joined first.
    explicit ThreadPool(unsigned long n);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Sets the stop flag, wakes every worker and joins them in creation order. Tasks still
    // queued run first: a worker leaves only when the queue is empty.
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

    unsigned long size() const { return workers.size(); }

    // The processor worker `worker` pins itself to when the platform reports
    // `hardwareThreads` hardware threads: worker mod hardwareThreads. None when the count is
    // 0 or the processor does not fit a 1024-entry processor set; such a worker runs unpinned.
    static std::optional<unsigned> processorOf(unsigned long worker, unsigned hardwareThreads);

    // The index of the calling thread among the workers of the pool that started it, or -1
    // on a thread that is no pool worker.
    static long currentWorker();

private:
    void push(std::packaged_task<void()>&& task);
    void work(unsigned long index);
    bool spinForWork(std::unique_lock<std::mutex>& lock);
    void shutdown();

    std::vector<std::thread> workers;
    std::deque<std::packaged_task<void()>> tasks;
    std::mutex queueMutex;
    std::condition_variable condition;
    std::atomic<bool> stop{false};
    // tasks.size(), written under queueMutex and read without it by idle workers that spin
    // before they sleep, so a spinning worker touches the mutex only when there is work.
    std::atomic<std::size_t> queued{0};
};

}  // namespace orv::host
