#include "backends/host/thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backends/host/wait_policy.h"
#include "tests/support/thread_state.h"

namespace {

using orv::host::ThreadPool;

struct ProcessorCase {
    unsigned long worker;
    unsigned hardwareThreads;
    std::optional<unsigned> processor;
};

TEST(ThreadPoolPinning, ProcessorOfWorkerIsIndexModuloHardwareThreads) {
    const ProcessorCase cases[] = {
        {0, 4, 0u},
        {3, 4, 3u},
        {4, 4, 0u},
        {7, 4, 3u},
        {5, 1, 0u},
        {2, 0, std::nullopt},  // no count: unpinned
        {1023, 2048, 1023u},
        {1024, 2048, std::nullopt},  // past a 1024-entry set
        {2000, 2048, std::nullopt},
        {3000, 2048, 952u},
        {3000, 1000, 0u},
    };
    for (const ProcessorCase& c : cases) {
        EXPECT_EQ(ThreadPool::processorOf(c.worker, c.hardwareThreads), c.processor)
            << "worker " << c.worker << " of " << c.hardwareThreads << " hardware threads";
    }
}

struct WorkerView {
    cpu_set_t affinity;
    int cpu;
};

// Every worker (twice as many as hardware threads, so processors are shared) reports the
// processors it may run on from inside a task. The tasks wait for each other, so each runs on
// its own worker.
TEST(ThreadPoolPinning, EachWorkerRunsOnItsProcessor) {
    const unsigned hardware = std::thread::hardware_concurrency();
    ASSERT_GT(hardware, 0u);
    cpu_set_t allowed;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);

    const unsigned long workers = 2ul * hardware;
    std::mutex mutex;
    std::map<long, WorkerView> seen;
    std::latch together(static_cast<std::ptrdiff_t>(workers));
    {
        ThreadPool pool(workers);
        EXPECT_EQ(pool.size(), workers);
        std::vector<std::future<void>> done;
        for (unsigned long i = 0; i < workers; ++i) {
            done.push_back(pool.enqueue([&] {
                together.arrive_and_wait();
                WorkerView view{};
                pthread_getaffinity_np(pthread_self(), sizeof view.affinity, &view.affinity);
                view.cpu = sched_getcpu();
                std::lock_guard lock(mutex);
                seen.emplace(ThreadPool::currentWorker(), view);
            }));
        }
        for (auto& f : done) f.get();
    }
    ASSERT_EQ(seen.size(), workers);
    for (const auto& [worker, view] : seen) {
        ASSERT_GE(worker, 0);
        const unsigned processor = *ThreadPool::processorOf(worker, hardware);
        if (CPU_ISSET(processor, &allowed)) {
            EXPECT_EQ(CPU_COUNT(&view.affinity), 1) << "worker " << worker;
            EXPECT_TRUE(CPU_ISSET(processor, &view.affinity)) << "worker " << worker;
            EXPECT_EQ(view.cpu, static_cast<int>(processor)) << "worker " << worker;
        } else {
            // The process may not use that processor: the worker runs where the process may.
            EXPECT_TRUE(CPU_EQUAL(&view.affinity, &allowed)) << "worker " << worker;
        }
    }
    EXPECT_EQ(ThreadPool::currentWorker(), -1);
}

TEST(ThreadPoolTasks, StartInQueueOrder) {
    std::vector<int> order;
    {
        ThreadPool pool(1);
        std::vector<std::future<void>> done;
        for (int i = 0; i < 50; ++i)
            done.push_back(pool.enqueue([&order, i] { order.push_back(i); }));
        for (auto& f : done) f.get();
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

struct CustomFailure {
    int code;
};

// What a task throws is kept in its future, whatever its type, and the worker goes on with
// the next task. The futures are read once the pool is gone: libstdc++ counts references to an
// exception where the thread sanitizer cannot see it, and a worker dropping the last one after
// the reader would look like a race.
TEST(ThreadPoolTasks, ExceptionStaysInFutureAndWorkerGoesOn) {
    std::future<void> logic, custom, alloc;
    std::atomic<bool> ran{false};
    {
        ThreadPool pool(1);
        logic = pool.enqueue([] { throw std::logic_error("broken task"); });
        custom = pool.enqueue([] { throw CustomFailure{42}; });
        alloc = pool.enqueue([] { throw std::bad_alloc(); });
        pool.enqueue([&ran] { ran = true; }).get();
    }
    EXPECT_TRUE(ran);
    try {
        logic.get();
        ADD_FAILURE() << "the logic_error was dropped";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "broken task");
    }
    try {
        custom.get();
        ADD_FAILURE() << "the thrown value was dropped";
    } catch (const CustomFailure& f) {
        EXPECT_EQ(f.code, 42);
    }
    EXPECT_THROW(alloc.get(), std::bad_alloc);
}

// Destruction sets the stop flag while tasks are still queued behind blocked workers: the
// queued tasks all run before the destructor returns, and enqueue from then on throws.
TEST(ThreadPoolShutdown, QueuedTasksDrainAndEnqueueThenThrows) {
    constexpr int kQueued = 200;
    std::atomic<bool> open{false};
    std::atomic<int> ran{0};
    std::string refusal;
    std::optional<ThreadPool> pool;
    ThreadPool& running = pool.emplace(2);
    for (int i = 0; i < 2; ++i) {
        running.enqueue([&open] {
            while (!open) std::this_thread::yield();
        });
    }
    for (int i = 0; i < kQueued; ++i) running.enqueue([&ran] { ++ran; });
    running.enqueueBatch(kQueued, [&ran](std::size_t) { ++ran; });

    std::atomic<int> probes{0};
    std::string batchRefusal;
    std::thread opener([&] {
        // Enqueue succeeds until the destructor has set the stop flag.
        for (;;) {
            try {
                running.enqueue([&ran] { ++ran; });
                ++probes;
            } catch (const std::runtime_error& e) {
                refusal = e.what();
                break;
            }
        }
        try {
            running.enqueueBatch(3, [&ran](std::size_t) { ++ran; });
        } catch (const std::runtime_error& e) {
            batchRefusal = e.what();
        }
        open = true;
    });
    pool.reset();
    opener.join();

    EXPECT_EQ(refusal, "enqueue on stopped ThreadPool");
    EXPECT_EQ(batchRefusal, "enqueue on stopped ThreadPool");
    EXPECT_EQ(ran, 2 * kQueued + probes);
}

// The pool is destroyed while threads wait for their batches: the queued tasks end first, and
// each waiter returns once its batch has ended, whether it spins or sleeps by then. (The
// waiters are given 100 ms to be inside wait() before the destruction starts.)
TEST(ThreadPoolShutdown, DestroyedWhileThreadsWait) {
    for (const auto spin :
         {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::hours(1))}) {
        std::optional<ThreadPool> pool;
        pool.emplace(2);
        std::atomic<bool> go{false};
        std::atomic<int> ran{0};
        std::vector<std::thread> waiters;
        std::latch queued(4);
        for (int t = 0; t < 4; ++t) {
            waiters.emplace_back([&] {
                std::future<void> done = pool->enqueueBatch(3, [&](std::size_t) {
                    while (!go) std::this_thread::yield();
                    ++ran;
                });
                queued.count_down();
                pool->wait(done, spin);
            });
        }
        queued.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        go = true;
        pool.reset();
        for (auto& t : waiters) t.join();
        EXPECT_EQ(ran, 12);
    }
}

// A batch's tasks start in index order, after what was queued before the batch and before what
// was queued after it.
TEST(ThreadPoolBatches, StartInIndexAndQueueOrder) {
    std::vector<std::string> order;
    {
        ThreadPool pool(1);
        std::vector<std::future<void>> done;
        done.push_back(pool.enqueue([&order] { order.push_back("a"); }));
        done.push_back(pool.enqueueBatch(
            4, [&order](std::size_t i) { order.push_back("b" + std::to_string(i)); }));
        done.push_back(pool.enqueue([&order] { order.push_back("c"); }));
        done.push_back(pool.enqueueBatch(
            2, [&order](std::size_t i) { order.push_back("d" + std::to_string(i)); }));
        for (auto& f : done) f.get();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b0", "b1", "b2", "b3", "c", "d0", "d1"}));
}

struct BatchCase {
    unsigned long workers;
    std::size_t count;
};

// Every index runs exactly once and the future is ready only then: batches of one task, of
// more tasks than workers, of more tasks for one worker than one queue entry holds (65535),
// and on more workers than one word of sleepers holds (32).
TEST(ThreadPoolBatches, EveryTaskRunsOnce) {
    const BatchCase cases[] = {{1, 0},     {1, 1},      {4, 3},   {4, 100},
                               {3, 70000}, {2, 140000}, {40, 39}, {40, 1000}};
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " tasks on " + std::to_string(c.workers) +
                     " workers");
        ThreadPool pool(c.workers);
        std::vector<std::atomic<int>> runs(c.count);
        std::atomic<std::size_t> ended{0};
        std::future<void> done = pool.enqueueBatch(c.count, [&](std::size_t i) {
            ++runs[i];
            ++ended;
        });
        done.get();
        EXPECT_EQ(ended.load(), c.count);
        std::size_t wrong = 0;
        for (const auto& r : runs) wrong += r.load() != 1;
        EXPECT_EQ(wrong, 0u);
    }
}

// Every task of a batch runs even when some throw; the future holds the first failure, read
// once the pool is gone (see above).
TEST(ThreadPoolBatches, FailuresDoNotStopTheBatch) {
    for (unsigned long workers : {1ul, 4ul}) {
        std::future<void> done;
        std::atomic<int> ran{0};
        {
            ThreadPool pool(workers);
            done = pool.enqueueBatch(20, [&ran](std::size_t i) {
                ++ran;
                if (i == 5) throw std::logic_error("task 5");
                if (i == 12) throw std::runtime_error("task 12");
            });
            done.wait();
            EXPECT_EQ(ran, 20);
            // The workers go on with the next tasks.
            EXPECT_NO_THROW(pool.enqueueBatch(8, [](std::size_t) {}).get());
        }
        try {
            done.get();
            ADD_FAILURE() << "the failures were dropped";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            if (workers == 1) {
                EXPECT_EQ(what, "task 5");
            } else {
                EXPECT_TRUE(what == "task 5" || what == "task 12") << what;
            }
        }
    }
}

// Several producers share the one queue; every task runs exactly once.
TEST(ThreadPoolConcurrency, ProducersShareTheQueue) {
    constexpr int kProducers = 6;
    constexpr int kTasks = 500;
    ThreadPool pool(4);
    std::atomic<long> sum{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&pool, &sum, p] {
            std::vector<std::future<void>> done;
            for (int i = 0; i < kTasks; ++i) {
                done.push_back(pool.enqueue([&sum, p, i] { sum += p * kTasks + i; }));
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            for (auto& f : done) f.get();
        });
    }
    for (auto& t : producers) t.join();
    const long n = kProducers * kTasks;
    EXPECT_EQ(sum, n * (n - 1) / 2);
}

// Producers queue batches of different sizes and single tasks at once: the workers claim batch
// tasks without the lock while other entries are queued and popped behind them.
TEST(ThreadPoolConcurrency, BatchesAndSingleTasksFromSeveralProducers) {
    constexpr int kProducers = 16;
    constexpr int kRounds = 60;
    ThreadPool pool(4);
    std::atomic<long> sum{0};
    std::atomic<long> expected{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int r = 0; r < kRounds; ++r) {
                const std::size_t count = 1 + (p * 7 + r) % 9;
                std::future<void> batch =
                    pool.enqueueBatch(count, [&sum](std::size_t i) { sum += long(i) + 1; });
                std::future<void> single = pool.enqueue([&sum] { sum += 1000; });
                expected += long(count * (count + 1) / 2) + 1000;
                batch.get();
                single.get();
                if (r % 25 == 0) std::this_thread::sleep_for(std::chrono::microseconds(400));
            }
        });
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(sum, expected);
}

}  // namespace

namespace idle {

using orv::host::IdlePolicy;

IdlePolicy policy(std::chrono::nanoseconds spin, std::chrono::nanoseconds giveBackAfter = {},
                  void (*giveBack)() = nullptr) {
    IdlePolicy p;
    p.spin = spin;
    p.giveBackAfter = giveBackAfter;
    p.giveBack = giveBack;
    return p;
}

// Workers that never sleep, and a task that waits this long for its own worker.
IdlePolicy awake(std::chrono::nanoseconds stealAfter) {
    IdlePolicy p = policy(std::chrono::hours(1), std::chrono::hours(1));
    p.stealAfter = stealAfter;
    return p;
}

// Waits up to a few seconds for `done`.
template <class Done>
bool eventually(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A batch of one task per worker that every worker must take part in: each task waits for
// all the others. Returns the workers' thread ids, by worker.
std::vector<pid_t> runOnEveryWorker(ThreadPool& pool) {
    std::vector<pid_t> threads(pool.size());
    std::latch all(static_cast<std::ptrdiff_t>(pool.size()));
    pool.enqueueBatch(pool.size(),
                      [&](std::size_t) {
                          threads[static_cast<std::size_t>(ThreadPool::currentWorker())] = gettid();
                          all.arrive_and_wait();
                      })
        .get();
    return threads;
}

// Waits up to a few seconds for every thread of `threads` but `except` to be asleep until woken.
bool allAsleepUntilWoken(const std::vector<pid_t>& threads, pid_t except = 0) {
    return eventually([&] {
        return std::all_of(threads.begin(), threads.end(),
                           [&](pid_t t) { return t == except || asleepUntilWoken(t); });
    });
}

unsigned long allowedProcessors() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned long>(CPU_COUNT(&set))
                                                       : 1;
}

// Keeps the calling thread, and the workers of the pools it starts, on the first processor it
// may run on, as `taskset -c` would.
class OneProcessor {
public:
    OneProcessor() {
        EXPECT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int p = 0; p < CPU_SETSIZE; ++p) {
            if (CPU_ISSET(p, &saved)) {
                CPU_SET(p, &one);
                break;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved, &saved); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t saved;
};

}  // namespace idle

using orv::host::ThreadPool;

// Task i of a batch runs on worker i mod n, launch after launch, when its worker is free: the
// workers never sleep and never take each other's tasks here. A pool with more workers than the
// processors it may run on takes tasks wherever a worker is awake, so the pool is no larger than
// the processors this test may use (under taskset, fewer than the machine has).
TEST(ThreadPoolPlacement, TaskIRunsOnWorkerIModN) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "placement needs two processors to run on";
    const unsigned long n = std::min(CPU_COUNT(&allowed), 4);
    ThreadPool pool(n, idle::awake(std::chrono::hours(1)));
    for (const std::size_t count : {std::size_t{n}, std::size_t{2 * n + 1}, std::size_t{1}}) {
        std::vector<std::atomic<long>> ranOn(count);
        std::size_t misplaced = 0;
        for (int launch = 0; launch < 30; ++launch) {
            pool.enqueueBatch(count,
                              [&ranOn](std::size_t i) { ranOn[i] = ThreadPool::currentWorker(); })
                .get();
            for (std::size_t i = 0; i < count; ++i)
                misplaced += ranOn[i] != static_cast<long>(i % n);
        }
        EXPECT_EQ(misplaced, 0u) << "of 30 launches of " << count << " tasks on " << n
                                 << " workers";
    }
}

// A task whose worker is busy with an earlier one is taken by another worker: batches queued
// behind a task that does not end while they run still complete, none on the held worker.
TEST(ThreadPoolPlacement, BusyWorkersTasksAreTaken) {
    for (const auto stealAfter : {std::chrono::microseconds(0), std::chrono::microseconds(500)}) {
        SCOPED_TRACE("steal after " + std::to_string(stealAfter.count()) + " us");
        ThreadPool pool(3, idle::awake(stealAfter));
        std::atomic<bool> release{false};
        std::atomic<long> heldOn{-1};
        std::future<void> held = pool.enqueueBatch(1, [&](std::size_t) {
            heldOn = ThreadPool::currentWorker();
            while (!release) std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
        ASSERT_TRUE(idle::eventually([&] { return heldOn >= 0; }));
        std::atomic<int> onHeldWorker{0};
        std::vector<std::future<void>> later;
        for (int batch = 0; batch < 3; ++batch) {
            later.push_back(pool.enqueueBatch(
                3, [&](std::size_t) { onHeldWorker += ThreadPool::currentWorker() == heldOn; }));
        }
        for (auto& f : later)
            EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(onHeldWorker, 0);
        release = true;
        held.get();
    }
}

// Workers that went to sleep after spinning idle still wake for a new task.
TEST(ThreadPoolTasks, IdleWorkersWakeForNewTasks) {
    ThreadPool pool(3);
    const std::vector<pid_t> workers = idle::runOnEveryWorker(pool);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(idle::allAsleepUntilWoken(workers)) << "round " << round;
        std::atomic<int> count{0};
        std::vector<std::future<void>> done;
        for (int i = 0; i < 6; ++i) done.push_back(pool.enqueue([&count] { ++count; }));
        done.push_back(pool.enqueueBatch(6, [&count](std::size_t) { ++count; }));
        for (auto& f : done) f.get();
        EXPECT_EQ(count, 12) << "round " << round;
    }
}

// An idle worker sleeps once its own spin has passed, whatever else runs: while one task holds
// its worker far longer than the spin, the others go to sleep until woken and cost no processor
// time (the processor time itself is a figure of bench/).
TEST(ThreadPoolIdle, IdleWorkersSleepWhileAnotherTaskRuns) {
    ThreadPool pool(4, idle::policy(std::chrono::milliseconds(1)));
    const std::vector<pid_t> workers = idle::runOnEveryWorker(pool);
    std::atomic<bool> release{false};
    std::atomic<pid_t> holder{0};
    std::future<void> done = pool.enqueueBatch(1, [&](std::size_t) {
        holder = gettid();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(idle::eventually([&] { return holder != 0; }));
    EXPECT_TRUE(idle::allAsleepUntilWoken(workers, holder)) << "an idle worker is awake";
    EXPECT_EQ(pool.sleeping(), 3u);
    release = true;
    done.get();
}

// Active workers stay awake for the spin after their last work; passive ones sleep at once and
// an idle pool then takes no processor time. Sleeping workers all wake for a batch that needs
// each of them.
TEST(ThreadPoolIdle, SpinFollowsThePolicy) {
    {
        ThreadPool active(std::min(3ul, idle::allowedProcessors()),
                          idle::policy(std::chrono::hours(1)));
        idle::runOnEveryWorker(active);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(active.sleeping(), 0u);
    }
    // More workers than one word of sleepers holds: every word's sleepers wake for the batch.
    ThreadPool passive(40, idle::policy(std::chrono::nanoseconds(0)));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::vector<pid_t> workers = idle::runOnEveryWorker(passive);
        ASSERT_TRUE(idle::eventually([&] { return passive.sleeping() == 40; }));
        EXPECT_TRUE(idle::allAsleepUntilWoken(workers)) << "an idle worker is awake";
    }
}

// Workers that outnumber the processors they may run on take them from one another while they
// spin: they wait passively whatever the policy, and sleep at once. A pool that fits its
// processors keeps its spin.
TEST(ThreadPoolIdle, WorkersOutnumberingTheirProcessorsDoNotSpin) {
    const idle::OneProcessor mask;
    {
        ThreadPool fits(1, idle::policy(std::chrono::hours(1)));
        idle::runOnEveryWorker(fits);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(fits.sleeping(), 0u);
    }
    ThreadPool crowded(3, idle::policy(std::chrono::hours(1)));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        idle::runOnEveryWorker(crowded);
        ASSERT_TRUE(idle::eventually([&] { return crowded.sleeping() == 3; }))
            << crowded.sleeping() << " of 3 workers asleep";
    }
}

std::atomic<int> g_giveBacks{0};

// A worker gives back once per idle period, once it has seen no work for giveBackAfter,
// whether its spin is shorter than that, none at all, or longer.
TEST(ThreadPoolIdle, GiveBackOncePerIdlePeriod) {
    using std::chrono::milliseconds;
    const std::pair<milliseconds, milliseconds> cases[] = {
        {milliseconds(0), milliseconds(5)},
        {milliseconds(1), milliseconds(5)},
        {milliseconds(5), milliseconds(1)},
    };
    for (const auto& [spin, after] : cases) {
        SCOPED_TRACE("spin " + std::to_string(spin.count()) + " ms, give back after " +
                     std::to_string(after.count()) + " ms");
        g_giveBacks = 0;
        ThreadPool pool(3, idle::policy(spin, after, [] { ++g_giveBacks; }));
        for (int period = 1; period <= 2; ++period) {
            const std::vector<pid_t> workers = idle::runOnEveryWorker(pool);
            EXPECT_TRUE(idle::eventually([&] { return g_giveBacks >= 3 * period; }));
            // Asleep until woken, each worker gives back nothing more in this period.
            EXPECT_TRUE(idle::allAsleepUntilWoken(workers));
            EXPECT_EQ(g_giveBacks, 3 * period);
        }
    }
}

// A worker that has run nothing has nothing to give back: a pool idle from its start does not
// call giveBack, so the first idle period after work is the first to count (under load a
// worker could idle past its spin before the first batch and give back twice in its first
// period).
TEST(ThreadPoolIdle, NoGiveBackBeforeAnyWork) {
    g_giveBacks = 0;
    // A sanitizer may start a thread of its own with the first thread the process starts.
    std::thread([] {}).join();
    const std::vector<pid_t> before = processThreads();
    ThreadPool pool(3, idle::policy(std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                                    [] { ++g_giveBacks; }));
    const std::vector<pid_t> after = processThreads();
    std::vector<pid_t> workers;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(workers));
    ASSERT_EQ(workers.size(), 3u);
    ASSERT_TRUE(idle::eventually([&] { return pool.sleeping() == 3; }));
    // Asleep until woken, a worker that has run nothing plans no give-back.
    EXPECT_TRUE(idle::allAsleepUntilWoken(workers));
    EXPECT_EQ(g_giveBacks, 0);
    idle::runOnEveryWorker(pool);
    EXPECT_TRUE(idle::eventually([&] { return g_giveBacks == 3; }));
}

TEST(ThreadPoolIdle, WaitPolicyFromItsSetting) {
    using orv::host::WaitPolicy;
    const std::pair<const char*, WaitPolicy> cases[] = {
        {nullptr, WaitPolicy::Active},    {"active", WaitPolicy::Active},
        {"passive", WaitPolicy::Passive}, {"PASSIVE", WaitPolicy::Passive},
        {"", WaitPolicy::Active},         {"sleep", WaitPolicy::Active},
    };
    for (const auto& [text, policy] : cases)
        EXPECT_EQ(orv::host::parseWaitPolicy(text), policy) << (text ? text : "(unset)");
    EXPECT_EQ(orv::host::idlePolicy(WaitPolicy::Passive).spin.count(), 0);
    EXPECT_GE(orv::host::idlePolicy(WaitPolicy::Active).spin, std::chrono::milliseconds(1));
    EXPECT_NE(orv::host::idlePolicy(WaitPolicy::Active).giveBack, nullptr);
}
