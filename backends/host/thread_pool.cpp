#include "backends/host/thread_pool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <stdexcept>

#include "backends/host/host_trace.h"
#include "backends/host/spin_wait.h"

namespace orv::host {

namespace {

thread_local long t_workerIndex = -1;

// How a lane's tasks are claimed without the lock. The invariants, in one place:
//  - A batch is queued as entries of at most kMaxEntry tasks, each entry on one lane: the
//    tasks i, i + n, i + 2n, ... of worker i's lane, or consecutive tasks on the shared lane.
//    Entries wait in their lane's backlog, oldest first, under the mutex.
//  - A lane has one open entry: `open` points to it and `claim` holds
//    sequence number (32 bits) | next task (16 bits) | entry size (16 bits).
//    An entry is opened only under the mutex, and only once the open one is fully claimed
//    (next == size): the open entry is older than its backlog, and a lane's tasks start in
//    the order they were queued.
//  - A task is claimed by one compare-and-swap that raises `next`; only a successful claim may
//    touch the entry, and it proves that `open`, read before it, named this word's entry: the
//    sequence number changes with every entry opened. A claimed task keeps its batch alive
//    until it ends; whoever ends a batch's last task frees it.
//  - `backlogged`, `order`, `queuedAt` and `away` are hints for choosing a lane: they are
//    read without the lock and never trusted for more.
constexpr std::uint64_t kNextTask = 1u << 16;
constexpr std::size_t kMaxEntry = 0xffff;

std::uint64_t claimWord(std::uint32_t sequence, std::size_t next, std::size_t size) {
    return std::uint64_t{sequence} << 32 | std::uint64_t{next} << 16 | std::uint64_t{size};
}
std::size_t nextOf(std::uint64_t claim) { return claim >> 16 & 0xffff; }
std::size_t sizeOf(std::uint64_t claim) { return claim & 0xffff; }

// Steady-clock times in the lanes' atomic words.
std::int64_t nanoseconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The steady clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET's absolute timeout uses.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t bits,
               std::optional<std::chrono::steady_clock::time_point> until) {
    timespec deadline{};
    if (until) {
        const auto ns = until->time_since_epoch().count();
        deadline.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
            until ? &deadline : nullptr, nullptr, bits);
}

void futexWake(std::atomic<std::uint32_t>& word, std::uint32_t bits) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_BITSET_PRIVATE, INT_MAX,
            nullptr, nullptr, bits);
}

// Whether the thread may run on `processor`: a worker starts with the processors its creator
// may use, and one outside them (the host program was started with an affinity mask, for
// instance under taskset) is left alone: it runs unpinned rather than where the program was
// told not to run.
bool allowed(unsigned processor) {
    cpu_set_t set;
    return pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0 &&
           CPU_ISSET(processor, &set);
}

// Whether n workers started by the calling thread outnumber the processors it may run on (an
// unreadable mask counts as no limit).
bool outnumber(unsigned long n) {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 &&
           n > static_cast<unsigned long>(CPU_COUNT(&set));
}

// Workers that sleep as soon as they have nothing to take, and tasks that any worker takes at
// once.
IdlePolicy passive(IdlePolicy idle) {
    idle.spin = std::chrono::nanoseconds(0);
    idle.stealAfter = std::chrono::nanoseconds(0);
    return idle;
}

void pinToProcessor(unsigned processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

struct ThreadPool::Entry {
    Batch* batch;
    std::size_t lane;
    std::size_t first;  // the batch index of its first task
    std::size_t stride;
    std::size_t size;
    std::uint64_t order = 0;  // the batch's arrival
    std::int64_t queuedAt = 0;
};

// What the tasks of one batch share: the function, how many have not ended, the first failure
// and the promise behind the batch's future. Whoever ends the last task fulfils the promise
// and frees the batch.
struct ThreadPool::Batch {
    Batch(std::size_t count, std::function<void(std::size_t)>&& f)
        : f(std::move(f)), remaining(count) {}

    std::function<void(std::size_t)> f;
    std::atomic<std::size_t> remaining;
    std::atomic<bool> failed{false};
    std::exception_ptr failure;  // written once, by the first task that failed
    std::promise<void> done;
    std::vector<Entry> entries;
};

// One worker's lane (or the shared one), on cache lines of its own: what claimers read, then
// what the worker and the threads waiting on its processor tell each other.
struct alignas(64) ThreadPool::Lane {
    std::atomic<std::uint64_t> claim{0};
    std::atomic<Entry*> open{nullptr};
    std::atomic<std::uint64_t> order{0};
    std::atomic<std::int64_t> queuedAt{0};
    std::atomic<std::uint32_t> backlogged{0};   // backlog.size()
    std::atomic<std::int64_t> backlogSince{0};  // queuedAt of the backlog's front
    std::uint32_t sequence = 0;                 // entries opened; guarded by queueMutex
    std::deque<Entry*> backlog;                 // guarded by queueMutex

    // When the worker last looked for work, and whether it sleeps (or has been woken and not
    // yet run): others take its tasks then.
    alignas(64) std::atomic<std::int64_t> lastLook{0};
    std::atomic<bool> away{false};
    // Threads waiting for a batch on this worker's processor: the worker yields to them when
    // it has nothing to run.
    std::atomic<std::uint32_t> guests{0};

    // Under the mutex, after the backlog changed.
    void publishBacklog() {
        backlogSince.store(backlog.empty() ? 0 : backlog.front()->queuedAt,
                           std::memory_order_relaxed);
        backlogged.store(static_cast<std::uint32_t>(backlog.size()), std::memory_order_seq_cst);
    }
    bool hasTasks() const {
        const std::uint64_t c = claim.load(std::memory_order_seq_cst);
        return nextOf(c) < sizeOf(c);
    }
    bool hasWork() const { return hasTasks() || backlogged.load(std::memory_order_seq_cst) != 0; }
};

// More workers than the processors they may run on (the host program runs under an affinity
// mask) share them: a spinning worker, a thread spinning on the lock or a task's grace then
// hold the very processor that the worker with the task, or with the lock, waits for, until
// the scheduler's next tick. Such a pool waits passively instead: idle workers sleep at once,
// a task is taken by any worker without grace, and the lock and the result are waited for
// in the kernel.
ThreadPool::ThreadPool(unsigned long n, IdlePolicy idle)
    : crowded(outnumber(n)),
      idle(crowded ? passive(idle) : idle),
      lanes(new Lane[n + 1]),
      laneCount(n + 1),
      sleepers(new std::atomic<std::uint32_t>[(n + 31) / 32]()),
      sleeperWords((n + 31) / 32) {
    const unsigned hardware = std::thread::hardware_concurrency();
    std::vector<std::optional<unsigned>> pins(n);
    for (unsigned long i = 0; i < n; ++i) {
        pins[i] = processorOf(i, hardware);
        if (pins[i] && !allowed(*pins[i])) pins[i].reset();
        if (!pins[i]) continue;
        if (workerOnProcessor.size() <= *pins[i]) workerOnProcessor.resize(*pins[i] + 1, -1);
        if (workerOnProcessor[*pins[i]] < 0) workerOnProcessor[*pins[i]] = static_cast<long>(i);
    }
    workers.reserve(n);
    try {
        for (unsigned long i = 0; i < n; ++i) {
            workers.emplace_back([this, i, pin = pins[i]] {
                t_workerIndex = static_cast<long>(i);
                if (pin) pinToProcessor(*pin);
                traceWorkerStart(i, this->idle.spin);
                work(i);
            });
        }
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
        stop.store(true, std::memory_order_seq_cst);
    }
    for (std::size_t w = 0; w < sleeperWords; ++w)
        if (sleepers[w].exchange(0, std::memory_order_seq_cst) != 0) futexWake(sleepers[w], ~0u);
    for (std::thread& worker : workers) worker.join();
    // A thread whose batch has ended may still be leaving enqueueBatch (waking workers) or
    // wait(): what they touch outlives them.
    while (callers.load(std::memory_order_acquire) != 0) sched_yield();
}

// Counts a thread inside enqueue, enqueueBatch or wait for the destructor.
class ThreadPool::Call {
public:
    explicit Call(ThreadPool& pool) : callers(pool.callers) {
        callers.fetch_add(1, std::memory_order_relaxed);
    }
    ~Call() { callers.fetch_sub(1, std::memory_order_release); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    std::atomic<std::uint32_t>& callers;
};

std::optional<unsigned> ThreadPool::processorOf(unsigned long worker, unsigned hardwareThreads) {
    if (hardwareThreads == 0) return std::nullopt;
    const auto processor = static_cast<unsigned>(worker % hardwareThreads);
    if (processor >= CPU_SETSIZE) return std::nullopt;
    return processor;
}

long ThreadPool::currentWorker() { return t_workerIndex; }

std::future<void> ThreadPool::pushBatch(std::size_t count, std::function<void(std::size_t)>&& f,
                                        bool shared) {
    if (count == 0) {
        std::promise<void> none;
        none.set_value();
        return none.get_future();
    }
    const Call inside(*this);
    auto batch = std::make_unique<Batch>(count, std::move(f));
    std::future<void> done = batch->done.get_future();
    // Without workers every task waits on the shared lane, as it would on any lane.
    const std::size_t n = workers.size();
    const std::size_t fed = shared || n == 0 ? 0 : std::min(count, n);
    if (fed == 0) {
        for (std::size_t first = 0; first < count; first += kMaxEntry)
            batch->entries.push_back(
                Entry{batch.get(), laneCount - 1, first, 1, std::min(kMaxEntry, count - first)});
    } else {
        for (std::size_t lane = 0; lane < fed; ++lane) {
            const std::size_t tasks = (count - lane + n - 1) / n;
            for (std::size_t k = 0; k < tasks; k += kMaxEntry)
                batch->entries.push_back(
                    Entry{batch.get(), lane, lane + k * n, n, std::min(kMaxEntry, tasks - k)});
        }
    }
    const std::int64_t now = nanoseconds(std::chrono::steady_clock::now());
    {
        std::unique_lock lock(queueMutex, std::defer_lock);
        if (crowded)
            lock.lock();
        else
            lockSpinning(lock);
        if (stop.load(std::memory_order_relaxed))
            throw std::runtime_error("enqueue on stopped ThreadPool");
        ++arrivals;
        std::size_t pushed = 0;
        try {
            for (Entry& entry : batch->entries) {
                entry.order = arrivals;
                entry.queuedAt = now;
                lanes[entry.lane].backlog.push_back(&entry);
                ++pushed;
            }
        } catch (...) {
            for (; pushed > 0; --pushed) lanes[batch->entries[pushed - 1].lane].backlog.pop_back();
            throw;
        }
        // A lane whose open entry is used up opens the next at once: workers claim these tasks
        // without taking the lock first.
        for (std::size_t lane = 0; lane < std::max<std::size_t>(fed, 1); ++lane) {
            Lane& fedLane = lanes[fed == 0 ? laneCount - 1 : lane];
            if (!openLocked(fedLane)) fedLane.publishBacklog();
        }
        published.store(arrivals, std::memory_order_release);
    }
    batch.release();  // owned by its tasks from now on
    wakeLanes(fed, fed == 0);
    return done;
}

// Opens the lane's next entry when its open one is used up; under the mutex.
bool ThreadPool::openLocked(Lane& lane) {
    if (lane.backlog.empty() || lane.hasTasks()) return false;
    Entry* entry = lane.backlog.front();
    lane.backlog.pop_front();
    lane.order.store(entry->order, std::memory_order_relaxed);
    lane.queuedAt.store(entry->queuedAt, std::memory_order_relaxed);
    lane.open.store(entry, std::memory_order_seq_cst);
    lane.claim.store(claimWord(++lane.sequence, 0, entry->size), std::memory_order_seq_cst);
    lane.publishBacklog();
    return true;
}

// Opens the next entry of a lane whose open one is used up, if the lock is free: a spinning
// worker never sleeps on the mutex.
bool ThreadPool::openBacklog(Lane& lane) {
    std::unique_lock lock(queueMutex, std::try_to_lock);
    return lock.owns_lock() && openLocked(lane);
}

bool ThreadPool::claim(Lane& lane, Work& work) {
    std::uint64_t c = lane.claim.load(std::memory_order_seq_cst);
    while (nextOf(c) < sizeOf(c)) {
        Entry* entry = lane.open.load(std::memory_order_seq_cst);
        if (lane.claim.compare_exchange_weak(c, c + kNextTask, std::memory_order_seq_cst)) {
            work.entry = entry;
            work.index = nextOf(c);
            return true;
        }
    }
    return false;
}

// Whether another worker may take what `lane` has held since `since`: its worker is asleep or
// being woken, the pool is stopping, or the worker has not looked for work since then for
// stealAfter (it is running a task, or is off its processor). A worker that looks takes its
// own lane's task first, so one that has looked since will have it at once.
bool ThreadPool::stealable(const Lane& lane, std::int64_t since, std::int64_t now) const {
    return lane.away.load(std::memory_order_relaxed) || stop.load(std::memory_order_relaxed) ||
           (lane.lastLook.load(std::memory_order_relaxed) < since &&
            now - since >= idle.stealAfter.count());
}

// Takes the oldest task this worker may run: from its own lane or the shared one, whichever
// entry arrived first, and otherwise one of another lane whose worker cannot take it soon.
bool ThreadPool::find(unsigned long self, std::int64_t now, Work& work) {
    Lane& own = lanes[self];
    Lane& common = lanes[laneCount - 1];
    // Both used-up lanes open their next entries at once, so that the older of the two runs
    // first.
    if ((!own.hasTasks() && own.backlogged.load(std::memory_order_seq_cst) != 0) ||
        (!common.hasTasks() && common.backlogged.load(std::memory_order_seq_cst) != 0)) {
        std::unique_lock lock(queueMutex, std::try_to_lock);
        if (lock.owns_lock()) {
            openLocked(own);
            openLocked(common);
        }
    }
    const bool commonFirst =
        common.hasTasks() && (!own.hasTasks() || common.order.load(std::memory_order_relaxed) <
                                                     own.order.load(std::memory_order_relaxed));
    if (commonFirst ? claim(common, work) || claim(own, work)
                    : claim(own, work) || claim(common, work))
        return true;

    // Only batches queued in full are taken from: one whose tasks are still being put in the
    // lanes may yet have one for this worker.
    const std::uint64_t complete = published.load(std::memory_order_acquire);
    Lane* oldest = nullptr;
    for (std::size_t v = 0; v + 1 < laneCount; ++v) {
        Lane& lane = lanes[v];
        if (v == self) continue;
        // A launch makes every lane's line a cache miss: a long look at the others must not
        // keep this worker from its own task.
        if (v % 4 == 3 && own.hasTasks()) return false;
        if (!lane.hasTasks()) {
            if (lane.backlogged.load(std::memory_order_relaxed) == 0 ||
                !stealable(lane, lane.backlogSince.load(std::memory_order_relaxed), now) ||
                !openBacklog(lane))
                continue;
        }
        const std::uint64_t order = lane.order.load(std::memory_order_relaxed);
        if (order > complete || (oldest && order >= oldest->order.load(std::memory_order_relaxed)))
            continue;
        if (stealable(lane, lane.queuedAt.load(std::memory_order_relaxed), now)) oldest = &lane;
    }
    // This worker's own tasks of those batches come first.
    if (!oldest || own.hasWork() || common.hasWork()) return false;
    return claim(*oldest, work);
}

bool ThreadPool::pending() const {
    for (std::size_t v = 0; v < laneCount; ++v)
        if (lanes[v].hasWork()) return true;
    return false;
}

// Whether nothing is left to take, once the pool is stopping.
bool ThreadPool::drained() {
    std::lock_guard lock(queueMutex);
    return !pending();
}

// Sleeps until woken for work, the pool stops or `until`; the worker's tasks are others' to
// take meanwhile. Returns whether it was woken (or found work) rather than timed out.
bool ThreadPool::sleep(unsigned long self,
                       std::optional<std::chrono::steady_clock::time_point> until) {
    Lane& own = lanes[self];
    std::atomic<std::uint32_t>& word = sleepers[self / 32];
    const std::uint32_t bit = 1u << (self % 32);
    SleepTrace slept;
    own.away.store(true, std::memory_order_relaxed);
    std::uint32_t seen = word.fetch_or(bit, std::memory_order_seq_cst) | bit;
    bool woken = false;
    for (;;) {
        // After the bit is set: whoever queues from now on sees it and wakes this worker.
        if (own.hasWork() || lanes[laneCount - 1].hasWork() ||
            stop.load(std::memory_order_seq_cst)) {
            woken = true;
            break;
        }
        futexWait(word, seen, bit, until);
        seen = word.load(std::memory_order_seq_cst);
        if ((seen & bit) == 0) {
            woken = true;
            break;
        }
        if (until && std::chrono::steady_clock::now() >= *until) break;
    }
    // A waker that cleared the bit meanwhile woke this worker too.
    if ((word.fetch_and(~bit, std::memory_order_seq_cst) & bit) == 0) woken = true;
    own.away.store(false, std::memory_order_relaxed);
    slept.woken(woken);
    return woken;
}

// Wakes the sleeping workers of lanes 0 .. fed - 1 with one call per word of sleepers, and
// one sleeper for a task on the shared lane.
void ThreadPool::wakeLanes(std::size_t fed, bool shared) {
    for (std::size_t w = 0; w * 32 < fed; ++w) {
        const std::size_t bits = std::min<std::size_t>(fed - w * 32, 32);
        const std::uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
        if ((sleepers[w].load(std::memory_order_seq_cst) & mask) == 0) continue;
        const std::uint32_t woken = sleepers[w].fetch_and(~mask, std::memory_order_seq_cst) & mask;
        if (woken == 0) continue;
        traceWake(static_cast<std::size_t>(__builtin_popcount(woken)));
        futexWake(sleepers[w], woken);
    }
    if (!shared) return;
    for (std::size_t w = 0; w < sleeperWords; ++w) {
        std::uint32_t seen = sleepers[w].load(std::memory_order_seq_cst);
        while (seen != 0) {
            const std::uint32_t one = seen & (~seen + 1);
            if (sleepers[w].compare_exchange_weak(seen, seen & ~one, std::memory_order_seq_cst)) {
                traceWake(1);
                futexWake(sleepers[w], one);
                return;
            }
        }
    }
}

std::size_t ThreadPool::sleeping() const {
    std::size_t n = 0;
    for (std::size_t w = 0; w < sleeperWords; ++w)
        n += static_cast<std::size_t>(__builtin_popcount(sleepers[w].load()));
    return n;
}

void ThreadPool::run(Work& work) {
    const Entry& entry = *work.entry;
    Batch& batch = *entry.batch;
    try {
        batch.f(entry.first + work.index * entry.stride);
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

void ThreadPool::work(unsigned long self) {
    Lane& own = lanes[self];
    Work next;
    SpinBackoff backoff;
    auto lastWork = std::chrono::steady_clock::now();
    // A worker that has run nothing has nothing to give back.
    bool gaveBack = true;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        own.lastLook.store(nanoseconds(now), std::memory_order_relaxed);
        if (find(self, nanoseconds(now), next)) {
            // Not looking while it runs: others take what comes into its lane meanwhile.
            own.lastLook.store(0, std::memory_order_relaxed);
            run(next);
            lastWork = std::chrono::steady_clock::now();
            gaveBack = false;
            backoff.reset();
            // A thread waiting for the batch shares this processor: let it see the end now.
            if (own.guests.load(std::memory_order_relaxed) != 0) sched_yield();
            continue;
        }
        if (stop.load(std::memory_order_seq_cst)) {
            if (drained()) return;
            sched_yield();
            continue;
        }
        backoff.pause();
        if (now - lastWork < idle.spin) {
            // A thread waiting for a batch on this processor could not run while this worker
            // spins: the scheduler may hand the processor back only after several yields.
            if (own.guests.load(std::memory_order_relaxed) != 0) sched_yield();
            continue;
        }
        // A task waiting for a busy worker is taken within stealAfter by whoever is awake:
        // nobody wakes a sleeper for it.
        if (pending()) continue;
        // Out of its spin window: gives back first, once it has been idle long enough, then
        // sleeps until woken.
        bool woken = false;
        if (idle.giveBack && !gaveBack) {
            woken = sleep(self, lastWork + idle.giveBackAfter);
            if (!woken) {
                idle.giveBack();
                gaveBack = true;
            }
        }
        if (!woken) sleep(self, std::nullopt);
        // Woken for work, it spins its window again even when another worker took the task:
        // otherwise it would be asleep at every launch.
        lastWork = std::chrono::steady_clock::now();
        backoff.reset();
    }
}

void ThreadPool::wait(const std::future<void>& done, std::chrono::nanoseconds spin) {
    const Call inside(*this);
    if (crowded) return done.wait();
    const auto deadline = std::chrono::steady_clock::now() + spin;
    Lane* host = nullptr;  // the lane of the worker of the processor this thread is on
    SpinBackoff backoff;
    for (unsigned round = 1;; ++round) {
        if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
        const int cpu = sched_getcpu();
        Lane* here = cpu >= 0 && static_cast<std::size_t>(cpu) < workerOnProcessor.size() &&
                             workerOnProcessor[cpu] >= 0
                         ? &lanes[workerOnProcessor[cpu]]
                         : nullptr;
        if (here != host) {
            if (host) host->guests.fetch_sub(1, std::memory_order_relaxed);
            if (here) here->guests.fetch_add(1, std::memory_order_relaxed);
            host = here;
        }
        // That worker cannot start its task while this thread holds the processor.
        if (host && host->hasWork()) sched_yield();
        backoff.pause();
        if (round % kSpinCheckInterval == 0 && std::chrono::steady_clock::now() >= deadline) {
            if (host) host->guests.fetch_sub(1, std::memory_order_relaxed);
            host = nullptr;
            done.wait();
            break;
        }
    }
    if (host) host->guests.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace orv::host
