/*
 * Puts launches, tasks and workers on the trace timeline. A launch draws a number that its tasks
 * repeat, which ties their entries together across threads. While a task runs, the counting hooks
 * add to a per-thread tally that TaskTrace::start() clears and finish() reports, so both must run
 * on the thread that does the counting.
 */
#include "backends/host/host_trace.h"

#include <dlfcn.h>
#include <sched.h>

#include <atomic>
#include <cstdio>

#include "backends/host/thread_pool.h"

const char* const orvane::trace::kPluginName = "host";

namespace orv::host {

namespace {

// Numbers handed out start at 1, which leaves 0 to mean that tracing was off.
std::atomic<std::uint64_t> g_launches{0};

// What the task running on this thread has counted so far.
struct TaskCounts {
    std::size_t fibersMade = 0;
    std::size_t barrierWaits = 0;
};
// Only its own thread touches it, so plain additions suffice.
constinit thread_local TaskCounts t_counts;

}  // namespace

// id_ reads span_, so span_ must stay declared before it. Relaxed order is enough, as the numbers
// need only be distinct.
LaunchTrace::LaunchTrace() noexcept
    : span_("launch"),
      id_(span_.active() ? g_launches.fetch_add(1, std::memory_order_relaxed) + 1 : 0) {
    span_.add({"launch", id_});
}

void LaunchTrace::describeSlow(HostKernel kernel, std::int64_t blocks, std::int64_t tasks,
                               std::int64_t slice, std::uint32_t items) noexcept {
    // The kernel's symbol name lives in its library, loaded for as long as the launch runs.
    Dl_info info{};
    // dladdr can succeed and still leave dli_sname null, when no symbol matches the address.
    const char* name = dladdr(reinterpret_cast<void*>(kernel), &info) != 0 && info.dli_sname
                           ? info.dli_sname
                           : "(kernel)";
    span_.add({"kernel", name});
    span_.add({"blocks", blocks});
    span_.add({"tasks", tasks});
    span_.add({"slice", slice});
    span_.add({"work-items", items});
}

std::uint64_t TaskTrace::start() noexcept {
    t_counts = {};
    return orvane::trace::now();
}

// The end time is read first, to keep the reporting out of the task's duration.
void TaskTrace::finish() noexcept {
    const std::uint64_t end = orvane::trace::now();
    orvane::trace::complete("task", begin_, end,
                            {{"launch", launch_},
                             {"begin", blockBegin_},
                             {"end", blockEnd_},
                             {"work-items", items_},
                             {"fibers made", t_counts.fibersMade},
                             {"barrier waits", t_counts.barrierWaits}});
    char name[32];
    std::snprintf(name, sizeof name, "worker %ld", ThreadPool::currentWorker());
    orvane::trace::counter(
        name, {{"fibers made", t_counts.fibersMade}, {"barrier waits", t_counts.barrierWaits}});
}

void countFibersMade(std::size_t fibers) noexcept {
    if (orvane::trace::on()) [[unlikely]]
        t_counts.fibersMade += fibers;
}

void countBarrierWait() noexcept {
    if (orvane::trace::on()) [[unlikely]]
        ++t_counts.barrierWaits;
}

void traceWorkerStart(unsigned long index, std::chrono::nanoseconds spin) noexcept {
    if (!orvane::trace::on()) return;
    // A negative result means failure, and the index then picks the lane: worker 3 on processor 5
    // gets 6, or 4 without a processor.
    const int processor = sched_getcpu();
    char name[48];
    std::snprintf(name, sizeof name, "worker %lu (cpu %d)", index, processor);
    // Workers follow the host's threads, in the order of their processors.
    orvane::trace::nameThread(name, 1 + (processor < 0 ? static_cast<int>(index) : processor));
    orvane::trace::instant(
        "worker start",
        {{"spin us", std::chrono::duration_cast<std::chrono::microseconds>(spin).count()}});
}

}  // namespace orv::host
