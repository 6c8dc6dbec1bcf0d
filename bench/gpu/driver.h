#pragma once

#include <cstdint>
#include <string>

namespace bench::gpu {

// How a schedule of empty-kernel launches is run: command by command with the no-wait bit,
// as one launch of the graph it was captured into (with the no-wait bit), or timed (the run
// waits for its end and measures it).
enum class Mode { Direct, Captured, Timed };

// The empty kernel's counter in host memory, and the launches that should have reached it.
struct Counter {
    int64_t value = 0;  // written by the kernel on the stream's worker
    int64_t expected = 0;
};

// Where the kernels live: the empty kernel count_runs, and wait_flag (the simulator's sample),
// which holds a stream until the host opens it.
struct Modules {
    std::string countRuns;
    std::string waitFlag;
};

// wait_flag at the head of the stream keeps the stream's worker away while a sample queues its
// launches. Otherwise the worker competes with the calling thread for the stream's queue, and
// whether it keeps up (every launch then wakes it) or falls behind decides a sample more than
// the launches do: the calling thread's own cost is what is measured.
struct Gate {
    Gate() = default;
    Gate(const Gate&) = delete;  // the kernel's parameters point at this one
    Gate& operator=(const Gate&) = delete;

    void close() { open = seen = 0; }

    int open = 0;
    int seen = 0;  // 1 once the kernel saw the gate open, -1 when it gave up
    int* openAt = &open;
    int* seenAt = &seen;
};

// One competitor's launches of `commands` empty kernels on a stream of its own.
class Driver {
public:
    virtual ~Driver() = default;
    // One run in the driver's mode: returns once the work is queued, or, timed, once it is done.
    virtual void run() = 0;
    // Queues wait_flag over the gate, without waiting.
    virtual void hold() = 0;
    // Returns once everything queued so far has run.
    virtual void synchronize() = 0;
    // Milliseconds the last timed run measured on the stream.
    virtual double elapsedMilliseconds() = 0;

    Counter counter;
    Gate gate;
};

}  // namespace bench::gpu
