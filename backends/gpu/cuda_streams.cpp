#include <array>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_operations.h"
#include "backends/gpu/cuda_status.h"
#include "rt/property.h"

namespace orv::gpu {

namespace {

using rt::ObjectKind;

constexpr std::array<int64_t, 1> kStreamKeys{OP_Value};

}  // namespace

// The device is checked, not selected: the stream belongs to the calling thread's current
// device.
int32_t createStream(CudaRuntime& runtime, int32_t device) {
    if (runtime.deviceObject(device) == nullptr) return ORV_InvalidDevice;
    CUDA_LOG(info, "createStream");
    cudaStream_t stream = nullptr;
    if (int32_t status = checkRuntime(cudaStreamCreate(&stream), ORV_InvalidStream)) return status;
    const int32_t id = runtime.publish(ObjectKind::Stream, stream);
    if (id < 0) cudaStreamDestroy(stream);
    return id;
}

// Properties a stream does not have answer ORV_Success and write nothing.
int32_t getStreamProperty(CudaRuntime& runtime, int32_t id, int32_t property, void* value,
                          size_t* size) {
    CUDA_LOG(info, "getStreamProperty {}", static_cast<uint32_t>(property));
    cudaStream_t stream = runtime.lookup<cudaStream_t>(id, ObjectKind::Stream);
    if (stream == nullptr) return ORV_InvalidStream;
    switch (property) {
        case OP_Value:
            return rt::getPropertyInt(value, size, reinterpret_cast<intptr_t>(stream));
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kStreamKeys);
        default:
            return ORV_Success;
    }
}

// The identifier is given back first, so no run can name the stream any more; then the stream
// is destroyed. The platform lets the work already queued on it finish before it goes.
int32_t releaseStream(CudaRuntime& runtime, int32_t id) {
    CUDA_LOG(info, "releaseStream {}", id);
    std::optional<rt::Object> slot = runtime.take(id, ObjectKind::Stream);
    if (!slot) return ORV_InvalidStream;
    return checkRuntime(cudaStreamDestroy(static_cast<cudaStream_t>(slot->payload())),
                        ORV_InvalidStream);
}

}  // namespace orv::gpu
