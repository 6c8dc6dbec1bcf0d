#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstdint>

#include "rt/command.h"

namespace orv::gpu {

// A kernel launch, or a signal (record the event) or a wait (the stream waits for the event),
// performed on the stream a schedule run hands it. A kernel command whose settings have the
// timing bit is timed by every direct run. Aligned to a cache line, so that what a launch reads
// of the record (its start) is one line: a run of many commands reads one line per command.
class alignas(64) CudaCommand : public rt::Command<CUfunc_st*, CUevent_st*, CUstream_st*> {
public:
    using Command::Command;

    int32_t runCommand(CUstream_st* stream) override { return perform(stream, true); }

    // The command's work queued on a stream that is being captured into a graph: the platform
    // refuses to wait for an event there, so a timed kernel command is captured untimed and
    // keeps the elapsed time of its last direct run.
    int32_t runCaptured(CUstream_st* stream) { return perform(stream, false); }

private:
    int32_t perform(CUstream_st* stream, bool timingAllowed);
    int32_t enqueue(CUstream_st* stream);
    int32_t submit(CUstream_st* stream);
    int32_t launchTimed(CUstream_st* stream);
};

}  // namespace orv::gpu
