#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "orv/host_kernel.h"
#include "trace/trace.h"

// What the host backend shows on the timeline. Each hook is one line where it happens; off,
// it costs one load and a branch.
namespace orv::host {

// One kernel launch on the launching thread, from the start of runKernel to its return, and
// the number its tasks carry (0 when off).
class LaunchTrace {
public:
    LaunchTrace() noexcept;
    std::uint64_t id() const noexcept { return id_; }
    // What the launch is: its kernel and how it was cut.
    void describe(HostKernel kernel, std::int64_t blocks, std::int64_t tasks, std::int64_t slice,
                  std::uint32_t items) noexcept {
        if (span_.active()) [[unlikely]]
            describeSlow(kernel, blocks, tasks, slice, items);
    }

private:
    void describeSlow(HostKernel kernel, std::int64_t blocks, std::int64_t tasks,
                      std::int64_t slice, std::uint32_t items) noexcept;
    orvane::trace::Span span_;
    std::uint64_t id_;
};

// The launching thread queueing the launch's tasks, waking workers and waiting for the tasks.
class WaitTrace : public orvane::trace::Span {
public:
    explicit WaitTrace(std::uint64_t launch) noexcept : Span("wait for tasks") {
        add({"launch", launch});
    }
};

// One task on its worker: the launch, the slice, the work-items of a block, and what the task
// counted (fibers made, barrier waits), also as counters of the worker.
class TaskTrace {
public:
    TaskTrace(std::uint64_t launch, std::int32_t blockBegin, std::int32_t blockEnd,
              std::uint32_t items) noexcept
        : begin_(orvane::trace::on() ? start() : 0),
          launch_(launch),
          blockBegin_(blockBegin),
          blockEnd_(blockEnd),
          items_(items) {}
    ~TaskTrace() {
        if (begin_ != 0) [[unlikely]]
            finish();
    }
    TaskTrace(const TaskTrace&) = delete;
    TaskTrace& operator=(const TaskTrace&) = delete;

private:
    static std::uint64_t start() noexcept;
    void finish() noexcept;
    std::uint64_t begin_;
    std::uint64_t launch_;
    std::int32_t blockBegin_;
    std::int32_t blockEnd_;
    std::uint32_t items_;
};

// Counts into the task running on this thread.
void countFibersMade(std::size_t fibers) noexcept;
void countBarrierWait() noexcept;

// Worker `index` names its lane when it starts, and marks how long it spins for work after its
// last task before it sleeps: what ORVANE_WAIT_POLICY chose, or 0 in a crowded pool.
void traceWorkerStart(unsigned long index, std::chrono::nanoseconds spin) noexcept;

// The pool wakes `workers` sleeping workers for new work.
inline void traceWake(std::size_t workers) noexcept {
    if (workers != 0 && orvane::trace::on()) [[unlikely]]
        orvane::trace::instant("wake sleeping workers", {{"workers", workers}});
}

// A worker asleep on the pool's condition variable, from construction to destruction; woken()
// says whether it woke for work (not at its deadline).
class SleepTrace {
public:
    SleepTrace() noexcept : begin_(orvane::trace::on() ? orvane::trace::now() : 0) {}
    ~SleepTrace() {
        if (begin_ != 0) [[unlikely]]
            orvane::trace::complete("asleep", begin_, orvane::trace::now(),
                                    {{"woken for work", woken_ ? 1 : 0}});
    }
    SleepTrace(const SleepTrace&) = delete;
    SleepTrace& operator=(const SleepTrace&) = delete;
    void woken(bool forWork) noexcept { woken_ = forWork; }

private:
    std::uint64_t begin_;
    bool woken_ = false;
};

}  // namespace orv::host
