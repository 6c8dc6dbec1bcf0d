#include "backends/gpu/cuda_command.h"

#include <utility>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_status.h"
#include "backends/gpu/cuda_trace.h"

namespace orv::gpu {

namespace {

// The two events of one timed launch, destroyed on every path out of it.
class LaunchEvents {
public:
    LaunchEvents() = default;
    LaunchEvents(const LaunchEvents&) = delete;
    LaunchEvents& operator=(const LaunchEvents&) = delete;
    ~LaunchEvents() {
        if (start != nullptr) cudaEventDestroy(start);
        if (end != nullptr) cudaEventDestroy(end);
    }

    // Destroys both after a launch that went well; a failure is the launch's failure.
    int32_t destroy() {
        int32_t status =
            checkRuntime(cudaEventDestroy(std::exchange(start, nullptr)), ORV_InvalidCommand);
        int32_t second =
            checkRuntime(cudaEventDestroy(std::exchange(end, nullptr)), ORV_InvalidCommand);
        return status != ORV_Success ? status : second;
    }

    cudaEvent_t start = nullptr;
    cudaEvent_t end = nullptr;
};

}  // namespace

int32_t CudaCommand::perform(CUstream_st* stream, bool timingAllowed) {
    CUDA_LOG(info, "runCommand {} - {}", static_cast<void*>(kernel), type);
    if (type == KernelLaunch && timingAllowed && (settings & ORV_SETTINGS_TIMED))
        return launchTimed(stream);
    return enqueue(stream);
}

// The span of the trace is made only while the trace is on: a launch without it pays one test.
int32_t CudaCommand::enqueue(CUstream_st* stream) {
    if (orvane::trace::on()) [[unlikely]] {
        const CommandTrace traced(*this, stream);
        return submit(stream);
    }
    return submit(stream);
}

int32_t CudaCommand::submit(CUstream_st* stream) {
    switch (type) {
        case Signal:
            return checkRuntime(cudaEventRecord(event, stream), ORV_InvalidCommand);
        case Wait:
            return checkRuntime(cudaStreamWaitEvent(stream, event, 0), ORV_InvalidCommand);
        case KernelLaunch:
            return checkDriver(
                cuLaunchKernel(kernel, gridSize.x, gridSize.y, gridSize.z, blockSize.x, blockSize.y,
                               blockSize.z, sharedMemory, stream, argPtrs.data(), nullptr),
                ORV_InvalidCommand);
        default:
            return ORV_InvalidCommand;
    }
}

// Returns once the kernel, and everything queued before it on the stream, has finished.
int32_t CudaCommand::launchTimed(CUstream_st* stream) {
    auto check = [](const cudaError_t& result) { return checkRuntime(result, ORV_InvalidCommand); };
    LaunchEvents events;
    float milliseconds = 0.0f;
    if (int32_t status = check(cudaEventCreate(&events.start))) return status;
    if (int32_t status = check(cudaEventCreate(&events.end))) return status;
    const std::uint64_t hostStart = traceTimingStart();
    if (int32_t status = check(cudaEventRecord(events.start, stream))) return status;
    if (int32_t status = enqueue(stream)) return status;
    if (int32_t status = check(cudaEventRecord(events.end, stream))) return status;
    if (int32_t status = check(cudaEventSynchronize(events.end))) return status;
    if (int32_t status = check(cudaEventElapsedTime(&milliseconds, events.start, events.end)))
        return status;
    time = milliseconds;
    traceDeviceTime(stream, hostStart, events.start, events.end, "kernel");
    return events.destroy();
}

}  // namespace orv::gpu
