/*
 * Answers device queries and selects the calling thread's device, each inside sim::runtime, which
 * turns the body's Status into a cudaError_t. Selection writes the thread state that later calls
 * on the same thread act on, while the queries read the shared platform object. Outputs are
 * written through the caller's pointer after it has been checked for null.
 */
#include "runtime_call.h"

namespace sim = orv::sim;
using sim::Function;
using sim::Status;

// sim::runtime casts the number of a Status straight to cudaError_t, with no translation table, so
// these pairs must stay equal. For example, OutOfMemory has to be 2, the value of
// cudaErrorMemoryAllocation; a Status renumbered on its own stops the build here.
static_assert(int(Status::InvalidValue) == cudaErrorInvalidValue);
static_assert(int(Status::OutOfMemory) == cudaErrorMemoryAllocation);
static_assert(int(Status::InvalidMemcpyDirection) == cudaErrorInvalidMemcpyDirection);
static_assert(int(Status::NoDevice) == cudaErrorNoDevice);
static_assert(int(Status::InvalidDevice) == cudaErrorInvalidDevice);
static_assert(int(Status::InvalidHandle) == cudaErrorInvalidResourceHandle);
static_assert(int(Status::IllegalState) == cudaErrorIllegalState);
static_assert(int(Status::NotReady) == cudaErrorNotReady);
static_assert(int(Status::CaptureUnsupported) == cudaErrorStreamCaptureUnsupported);
static_assert(int(Status::CaptureInvalidated) == cudaErrorStreamCaptureInvalidated);
static_assert(int(Status::CaptureIsolation) == cudaErrorStreamCaptureIsolation);
static_assert(int(Status::CaptureImplicit) == cudaErrorStreamCaptureImplicit);
static_assert(int(Status::CapturedEvent) == cudaErrorCapturedEvent);
static_assert(int(Status::CaptureWrongThread) == cudaErrorStreamCaptureWrongThread);
static_assert(int(Status::Unknown) == cudaErrorUnknown);

extern "C" {

cudaError_t cudaGetDeviceCount(int* count) {
    return sim::runtime(Function::cudaGetDeviceCount, [&] {
        if (!count) return Status::InvalidValue;
        const sim::Platform& platform = sim::platform();
        *count = int(platform.devices.size());
        // The count is stored before this test, so a caller that gets NoDevice still reads 0. With
        // empty_ok set, an empty platform is a success.
        return *count == 0 && !platform.config.empty_ok ? Status::NoDevice : Status::Success;
    });
}

cudaError_t cudaGetDeviceProperties_v2(struct cudaDeviceProp* prop, int device) {
    return sim::runtime(Function::cudaGetDeviceProperties_v2, [&] {
        if (!prop) return Status::InvalidValue;
        // Tested before the lookup, so that on an empty platform any ordinal gives NoDevice rather
        // than InvalidDevice.
        if (sim::platform().devices.empty()) return Status::NoDevice;
        const sim::Device* found = sim::platform().device(device);
        if (!found) return Status::InvalidDevice;
        *prop = found->properties();
        return Status::Success;
    });
}

cudaError_t cudaSetDevice(int device) {
    return sim::runtime(Function::cudaSetDevice, [&] {
        if (sim::platform().devices.empty()) return Status::NoDevice;
        sim::Device* found = sim::platform().device(device);
        if (!found) return Status::InvalidDevice;
        sim::ThreadState& state = sim::thread_state();
        // Ordinal and context change together, after the lookup has succeeded; a rejected ordinal
        // leaves the thread's earlier selection in place.
        state.device = device;
        state.context = found->primary();
        return Status::Success;
    });
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
    return sim::runtime(Function::cudaRuntimeGetVersion, [&] {
        if (!runtimeVersion) return Status::InvalidValue;
        *runtimeVersion = sim::platform().config.runtime_version;
        return Status::Success;
    });
}
}
