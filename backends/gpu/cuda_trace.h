#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstdint>

#include "trace/trace.h"

// What the GPU backend shows on the timeline: the commands each stream was given, on a lane
// per stream, and the device time of timed runs. Each hook is one line where it happens; off,
// it costs one load and a branch.
namespace orv::gpu {

class CudaCommand;

// The kernel's name, for the commands that launch it.
inline void traceKernelName(CUfunction function, const char* name) noexcept {
    if (orvane::trace::on()) [[unlikely]]
        orvane::trace::setLabel(function, name);
}

// One command queued on `stream`, as a span of the stream's lane over the queuing call.
class CommandTrace {
public:
    CommandTrace(const CudaCommand& command, CUstream_st* stream) noexcept
        : command_(command),
          stream_(stream),
          begin_(orvane::trace::on() ? orvane::trace::now() : 0) {}
    ~CommandTrace() {
        if (begin_ != 0) [[unlikely]]
            finish();
    }
    CommandTrace(const CommandTrace&) = delete;
    CommandTrace& operator=(const CommandTrace&) = delete;

private:
    void finish() noexcept;
    const CudaCommand& command_;
    CUstream_st* stream_;
    std::uint64_t begin_;
};

// A capture of `stream` into a graph, as a span of the stream's lane.
class CaptureTrace {
public:
    explicit CaptureTrace(CUstream_st* stream) noexcept
        : stream_(stream), begin_(orvane::trace::on() ? orvane::trace::now() : 0) {}
    ~CaptureTrace();
    CaptureTrace(const CaptureTrace&) = delete;
    CaptureTrace& operator=(const CaptureTrace&) = delete;

private:
    CUstream_st* stream_;
    std::uint64_t begin_;
};

// A graph launched on `stream`, as a mark on the stream's lane.
void traceGraphLaunch(CUstream_st* stream) noexcept;

// The host time at which a timed run records its start event; 0 when off.
inline std::uint64_t traceTimingStart() noexcept {
    return orvane::trace::on() ? orvane::trace::now() : 0;
}

// The device time between two completed events, as a span of the stream's lane that starts
// at `hostStart` (where the host recorded the start): its length is the device's, not the
// host's.
void recordDeviceTime(CUstream_st* stream, std::uint64_t hostStart, cudaEvent_t start,
                      cudaEvent_t end, const char* what) noexcept;
inline void traceDeviceTime(CUstream_st* stream, std::uint64_t hostStart, cudaEvent_t start,
                            cudaEvent_t end, const char* what) noexcept {
    if (hostStart != 0) [[unlikely]]
        recordDeviceTime(stream, hostStart, start, end, what);
}

}  // namespace orv::gpu
