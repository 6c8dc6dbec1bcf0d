#include <array>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_operations.h"
#include "backends/gpu/cuda_status.h"
#include "rt/property.h"

namespace orv::gpu {

namespace {

using rt::ObjectKind;

constexpr std::array<int64_t, 1> kStreamKeys{OP_Value};

int32_t nameStream(CudaRuntime& runtime, cudaStream_t handle) {
    const int32_t record = runtime.streams.acquire(handle);
    if (record < 0) return record;
    CudaStream* stream = runtime.streams.get(record);
    if (stream == nullptr) return ORV_InvalidStream;
    const int32_t id = runtime.publish(runtime.streams, record, stream, ObjectKind::Stream);
    if (id >= 0) stream->name(id);
    return id;
}

}  // namespace

// The device is checked, not selected: the stream belongs to the calling thread's own device.
int32_t createStream(CudaRuntime& runtime, int32_t device) {
    if (runtime.deviceObject(device) == nullptr) return ORV_InvalidDevice;
    if (!runtime.returnToOwnDevice()) return ORV_InvalidDevice;
    CUDA_LOG(info, "createStream");
    cudaStream_t handle = nullptr;
    if (int32_t status = checkRuntime(cudaStreamCreate(&handle), ORV_InvalidStream)) return status;
    int32_t id;
    try {
        id = nameStream(runtime, handle);
    } catch (...) {
        cudaStreamDestroy(handle);
        throw;
    }
    if (id < 0) cudaStreamDestroy(handle);
    return id;
}

CudaStream* enterStream(CudaRuntime& runtime, int32_t id) {
    auto* stream = runtime.lookup<CudaStream*>(id, ObjectKind::Stream);
    return stream != nullptr && stream->enter(id) ? stream : nullptr;
}

// Properties a stream does not have answer ORV_Success and write nothing.
int32_t getStreamProperty(CudaRuntime& runtime, int32_t id, int32_t property, void* value,
                          size_t* size) {
    CUDA_LOG(info, "getStreamProperty {}", static_cast<uint32_t>(property));
    CudaStream* stream = enterStream(runtime, id);
    if (stream == nullptr) return ORV_InvalidStream;
    StreamUse use(stream);
    switch (property) {
        case OP_Value:
            return rt::getPropertyInt(value, size, reinterpret_cast<intptr_t>(stream->handle));
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kStreamKeys);
        default:
            return ORV_Success;
    }
}

// The stream is closed to new runs first, and destroyed once the runs under way on it are done;
// only then is the identifier given back. A failed destruction changes nothing: the stream
// takes runs again and the host can retry. The platform lets the work already queued on the
// stream finish before the stream goes.
int32_t releaseStream(CudaRuntime& runtime, int32_t id) {
    CUDA_LOG(info, "releaseStream {}", id);
    auto* stream = runtime.lookup<CudaStream*>(id, ObjectKind::Stream);
    if (stream == nullptr || !stream->close(id)) return ORV_InvalidStream;
    stream->awaitIdle();
    if (int32_t status = checkRuntime(cudaStreamDestroy(stream->handle), ORV_InvalidStream)) {
        stream->reopen();
        return status;
    }
    if (std::optional<rt::Object> slot = runtime.take(id, ObjectKind::Stream))
        runtime.streams.release(slot->record());
    return ORV_Success;
}

}  // namespace orv::gpu
