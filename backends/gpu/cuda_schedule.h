#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <memory_resource>
#include <optional>

#include "backends/gpu/cuda_command.h"
#include "backends/gpu/cuda_event.h"
#include "rt/schedule.h"

namespace orv::gpu {

struct CudaDevice;

// A schedule of one device, run on a stream: directly, command by command, or, once a
// capturing run has recorded it, as one launch of its executable graph. Timed runs are
// measured with events kept for the schedule's life.
class CudaSchedule : public rt::Schedule<CudaCommand, CudaDevice*, CUstream_st*> {
public:
    // A buffer argument as the graph was captured with it.
    struct CapturedBuffer {
        ReleasedArgument argument;
        rt::BoundBuffer bound;
    };
    // The event a signal or wait command holds, and the identifier of the event when the
    // signal command made it for itself (-1 for an event of the host's).
    struct HeldEvent {
        CudaEvent* event;
        int32_t madeAs;
    };
    // The two events of a timed run.
    struct Timing {
        cudaEvent_t start = nullptr;
        cudaEvent_t end = nullptr;
    };

    CudaSchedule() = default;
    CudaSchedule(CudaDevice* device, uint32_t settings) : Schedule(device, settings) {}

    int32_t run(CUstream_st* stream, unsigned runSettings) override;

    // Back to the direct state with no commands: the timing events and the graph are
    // destroyed. The commands and held events are left for the caller to give back.
    int32_t release() override;

    // Milliseconds of the last timed run; 0 before the first one, -82 when the platform
    // cannot say.
    float getTime();

    bool graphReady = false;
    cudaGraph_t graph = nullptr;
    cudaGraphExec_t graphExec = nullptr;
    // The events of the last timed run that succeeded, which the elapsed time reads, and those
    // a timed run records meanwhile: they change places when it succeeds, so a failed run
    // leaves the last measurement as it was.
    Timing measured;
    Timing recording;
    // The events the schedule's signal and wait commands hold: releasing the schedule gives
    // them back, with the commands.
    std::pmr::vector<HeldEvent> events;
    // The buffers the graph was captured with: later bindings do not reach it.
    std::pmr::vector<CapturedBuffer> capturedBuffers;

protected:
    // A captured schedule launches the arguments it was captured with.
    std::optional<ReleasedArgument> findReleased() const override;

private:
    // The schedule's work, once: its commands directly, or its graph (captured first when the
    // run asks for it).
    int32_t runOnce(CUstream_st* stream, unsigned flags);
    int32_t runTimed(CUstream_st* stream, unsigned flags);
    int32_t runCommands(CUstream_st* stream, bool captured);
    int32_t capture(CUstream_st* stream);
    int32_t startTiming(CUstream_st* stream);
};

}  // namespace orv::gpu
