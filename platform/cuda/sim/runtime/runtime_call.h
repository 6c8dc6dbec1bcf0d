#pragma once

// What every exported runtime function shares: the call wrapper and the resolution of the
// current device and of stream handles.
#include "cuda_runtime_api.h"
#include "platform.h"

namespace orv::sim {

template <class Body, class Aftermath = NoAftermath>
cudaError_t runtime(Function function, Body&& body, Aftermath&& aftermath = {}) {
    return static_cast<cudaError_t>(call(function, std::forward<Body>(body),
                                         int(Status::OutOfMemory), int(Status::Unknown),
                                         std::forward<Aftermath>(aftermath)));
}

// The device this thread's runtime calls act on.
inline Status current_device(Device** device) {
    *device = runtime_device();
    return *device ? Status::Success : Status::NoDevice;
}

// The stream a handle names; the null handle is the current device's null stream.
inline Status stream_of(cudaStream_t handle, std::shared_ptr<Stream>* stream) {
    if (handle) {
        *stream = platform().streams.find(handle);
        return *stream ? Status::Success : Status::InvalidHandle;
    }
    Device* device = nullptr;
    if (auto status = current_device(&device); status != Status::Success) return status;
    *stream = device->legacy_stream();
    return Status::Success;
}

}  // namespace orv::sim
