#include "backends/gpu/cuda_schedule.h"

#include <utility>

#include "backends/gpu/cuda_status.h"
#include "backends/gpu/cuda_trace.h"

namespace orv::gpu {

namespace {

int32_t check(const cudaError_t& result, int32_t status) { return checkRuntime(result, status); }

}  // namespace

// A capturing run also launches the graph it has just made, so every run does the schedule's
// work exactly once and a timed capturing run times that launch.
int32_t CudaSchedule::run(CUstream_st* stream, unsigned runSettings) {
    const unsigned flags = runSettings | settings;
    return (flags & ORV_SETTINGS_TIMED) ? runTimed(stream, flags) : runOnce(stream, flags);
}

int32_t CudaSchedule::runOnce(CUstream_st* stream, unsigned flags) {
    if (!graphReady && !(flags & ORV_SETTINGS_CAPTURE)) return runCommands(stream, false);
    if (!graphReady) {
        if (int32_t status = capture(stream)) return status;
    }
    traceGraphLaunch(stream);
    return check(cudaGraphLaunch(graphExec, stream), ORV_InvalidSchedule);
}

int32_t CudaSchedule::runTimed(CUstream_st* stream, unsigned flags) {
    const std::uint64_t hostStart = traceTimingStart();
    if (int32_t status = startTiming(stream)) return status;
    if (int32_t status = runOnce(stream, flags)) return status;
    if (int32_t status = check(cudaEventRecord(recording.end, stream), ORV_InvalidCommand))
        return status;
    if (int32_t status = check(cudaEventSynchronize(recording.end), ORV_InvalidCommand))
        return status;
    traceDeviceTime(stream, hostStart, recording.start, recording.end, "schedule");
    std::swap(measured, recording);
    return ORV_Success;
}

// The records are CudaCommands: their runs are called without virtual dispatch.
int32_t CudaSchedule::runCommands(CUstream_st* stream, bool captured) {
    for (CudaCommand* command : commands) {
        int32_t status =
            captured ? command->runCaptured(stream) : command->CudaCommand::runCommand(stream);
        if (status < 0) return status;
    }
    return ORV_Success;
}

// Records the commands into a graph and instantiates it. Whatever fails, the capture is ended
// and what it made is destroyed, so the stream and the device stay usable and the schedule
// stays direct: the next capturing run captures anew. The buffers bound now are noted first,
// since the graph keeps their addresses.
int32_t CudaSchedule::capture(CUstream_st* stream) {
    capturedBuffers.clear();
    for (const CudaCommand* command : commands)
        for (int32_t k = 0; k < command->argCount; ++k)
            if ((*command->bound)[k].buffer != nullptr)
                capturedBuffers.push_back({{command->id, k}, (*command->bound)[k]});
    const CaptureTrace traced(stream);
    if (int32_t status =
            check(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), ORV_InvalidSchedule))
        return status;
    const int32_t commandStatus = runCommands(stream, true);
    cudaGraph_t captured = nullptr;
    const int32_t endStatus = check(cudaStreamEndCapture(stream, &captured), ORV_InvalidSchedule);
    int32_t status = commandStatus < 0 ? commandStatus : endStatus;
    cudaGraphExec_t executable = nullptr;
    if (status == ORV_Success)
        status = check(cudaGraphInstantiate(&executable, captured, 0), ORV_InvalidSchedule);
    if (status != ORV_Success) {
        if (captured != nullptr) cudaGraphDestroy(captured);
        return status;
    }
    graph = captured;
    graphExec = executable;
    graphReady = true;
    return ORV_Success;
}

std::optional<CudaSchedule::ReleasedArgument> CudaSchedule::findReleased() const {
    if (!graphReady) return Schedule::findReleased();
    for (const CapturedBuffer& captured : capturedBuffers)
        if (captured.bound.released()) return captured.argument;
    return std::nullopt;
}

int32_t CudaSchedule::startTiming(CUstream_st* stream) {
    for (cudaEvent_t* event : {&recording.start, &recording.end}) {
        if (*event != nullptr) continue;
        if (int32_t status = check(cudaEventCreate(event), ORV_InvalidCommand)) return status;
    }
    return check(cudaEventRecord(recording.start, stream), ORV_InvalidCommand);
}

float CudaSchedule::getTime() {
    if (measured.start == nullptr || measured.end == nullptr) return 0.0f;
    float milliseconds = 0.0f;
    if (check(cudaEventElapsedTime(&milliseconds, measured.start, measured.end),
              ORV_InvalidCommand))
        return static_cast<float>(ORV_InvalidCommand);
    return milliseconds;
}

// Everything is destroyed even when one destruction fails: the record is reset afterwards, so
// a handle skipped here could never be reached again. The first failure is the result.
int32_t CudaSchedule::release() {
    Schedule::release();
    int32_t status = ORV_Success;
    for (cudaEvent_t* event : {&measured.start, &measured.end, &recording.start, &recording.end}) {
        if (*event == nullptr) continue;
        int32_t destroyed =
            check(cudaEventDestroy(std::exchange(*event, nullptr)), ORV_InvalidCommand);
        if (status == ORV_Success) status = destroyed;
    }
    if (graphReady) {
        cudaGraphExecDestroy(std::exchange(graphExec, nullptr));
        cudaGraphDestroy(std::exchange(graph, nullptr));
        graphReady = false;
    }
    capturedBuffers.clear();
    return status;
}

}  // namespace orv::gpu
