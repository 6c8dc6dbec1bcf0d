/*
 * Turns GPU queue activity into timeline entries. CommandTrace and CaptureTrace take a begin time
 * when constructed and emit a span when destroyed, so the span is as long as the object's scope.
 * Graph launches become instants, and device time is read back from a pair of CUDA events. A begin
 * time of 0 means tracing was off at the start, and nothing is emitted for that object.
 */
#include "backends/gpu/cuda_trace.h"

#include "backends/gpu/cuda_command.h"

// The qualified name needs an earlier declaration in an included header; this line supplies the
// GPU backend's definition.
const char* const orvane::trace::kPluginName = "gpu";

namespace orv::gpu {

namespace {

// Stream 0 is the default stream.
orvane::trace::Lane laneOf(CUstream_st* stream) noexcept {
    return orvane::trace::lane(stream, "stream");
}

}  // namespace

void CommandTrace::finish() noexcept {
    // Read first, so that the lane and label lookups below do not lengthen the span.
    const std::uint64_t end = orvane::trace::now();
    const orvane::trace::Lane lane = laneOf(stream_);
    switch (command_.type) {
        case CudaCommand::Signal:
            // The event is shown by its handle, so a record and a wait on the same event can be
            // paired by value.
            orvane::trace::complete("record event", begin_, end,
                                    {{"event", static_cast<const void*>(command_.event)}}, lane);
            break;
        case CudaCommand::Wait:
            orvane::trace::complete("wait for event", begin_, end,
                                    {{"event", static_cast<const void*>(command_.event)}}, lane);
            break;
        // Every type other than Signal and Wait is shown as a kernel launch; a new command type
        // needs its own case.
        default: {
            // The label is the one traceKernelName stored for this function. It stores nothing
            // while tracing is off, hence the fallback name below.
            const std::string_view name = orvane::trace::label(command_.kernel);
            const orv_dim3 grid = command_.gridSize;
            const orv_dim3 block = command_.blockSize;
            orvane::trace::complete(name.empty() ? "kernel" : name, begin_, end,
                                    {{"grid x", grid.x},
                                     {"grid y", grid.y},
                                     {"grid z", grid.z},
                                     {"block x", block.x},
                                     {"block y", block.y},
                                     {"block z", block.z},
                                     {"shared memory", command_.sharedMemory}},
                                    lane);
        }
    }
}

CaptureTrace::~CaptureTrace() {
    // Tracing switched on in mid-capture gives no span, since begin_ was already fixed at 0.
    if (begin_ != 0) [[unlikely]]
        orvane::trace::complete("capture", begin_, orvane::trace::now(), {}, laneOf(stream_));
}

void traceGraphLaunch(CUstream_st* stream) noexcept {
    if (orvane::trace::on()) [[unlikely]]
        orvane::trace::instant("graph launch", {}, laneOf(stream));
}

// Asked for only while tracing: a failure here leaves the run as it was.
void recordDeviceTime(CUstream_st* stream, std::uint64_t hostStart, cudaEvent_t start,
                      cudaEvent_t end, const char* what) noexcept {
    float milliseconds = 0.0f;
    // CUDA reports an error here if either event is unrecorded or still pending; the span is then
    // dropped.
    if (cudaEventElapsedTime(&milliseconds, start, end) != cudaSuccess) return;
    // CUDA gives milliseconds and the timeline takes nanoseconds: 1.5 becomes 1500000. Widening to
    // double first avoids rounding the product to a float's 24 bits.
    const auto nanoseconds = static_cast<std::uint64_t>(static_cast<double>(milliseconds) * 1e6);
    orvane::trace::complete("device time", hostStart, hostStart + nanoseconds,
                            {{"of", what}, {"milliseconds", static_cast<double>(milliseconds)}},
                            orvane::trace::lane(stream, "device time, stream"));
}

}  // namespace orv::gpu
