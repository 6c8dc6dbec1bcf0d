#include <array>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_operations.h"
#include "backends/gpu/cuda_status.h"
#include "rt/buffer_properties.h"
#include "rt/fill.h"
#include "rt/property.h"

namespace orv::gpu {

namespace {

using rt::Buffer;
using rt::ObjectKind;

int32_t copyIn(void* data, const void* host, uint64_t byteSize) {
    return checkRuntime(cudaMemcpy(data, host, byteSize, cudaMemcpyHostToDevice),
                        ORV_InvalidBuffer);
}

// Device memory that no buffer ended up holding.
struct DeviceMemory {
    void* data = nullptr;
    ~DeviceMemory() {
        if (data != nullptr) cudaFree(data);
    }
    void* keep() { return std::exchange(data, nullptr); }
};

}  // namespace

// The allocation goes to the calling thread's own device: the device is checked, not
// selected. A shape whose byte size does not fit 64 bits, or of rank above 8, is refused with
// ORV_InvalidBufferSize before anything is allocated (a wrapped size would make a buffer
// smaller than its shape). Device memory whose initial copy fails is freed again.
int32_t createBuffer(CudaRuntime& runtime, int32_t device, void* host, uint32_t settings,
                     const orv_shape& shape) {
    if (runtime.deviceObject(device) == nullptr) return ORV_InvalidDevice;
    if (!runtime.returnToOwnDevice()) return ORV_InvalidDevice;
    const std::optional<uint64_t> checkedSize = rt::checkedShapeByteSize(shape);
    if (!checkedSize) return ORV_InvalidBufferSize;
    const uint64_t byteSize = *checkedSize;
    CUDA_LOG(info, "createBuffer: {}", byteSize);

    DeviceMemory memory;
    void* data = host;
    if (!(settings & Buffer::kCallerMemory)) {
        if (int32_t status = checkRuntime(cudaMalloc(&memory.data, byteSize), ORV_InvalidBuffer))
            return status;
        if (host != nullptr) {
            if (int32_t status = copyIn(memory.data, host, byteSize)) return status;
        }
        data = memory.data;
    }
    const int32_t record = runtime.buffers.acquire(data, shape, Buffer::kCallerMemory);
    if (record < 0) return record;
    Buffer* buffer = runtime.buffers.get(record);
    if (buffer == nullptr) return ORV_InvalidBuffer;
    buffer->record = record;
    const int32_t id = runtime.publish(runtime.buffers, record, buffer, ObjectKind::Buffer);
    if (id < 0) return id;
    memory.keep();
    buffer->name(id);
    return id;
}

void FreeBuffer::operator()(Buffer& buffer) const {
    checkRuntime(cudaFree(buffer.data), ORV_InvalidBuffer);  // logged: nobody is left to retry
    runtime->buffers.release(buffer.record);
}

BufferUse useBuffer(CudaRuntime& runtime, int32_t id) {
    return BufferUse(runtime.lookup<Buffer*>(id, ObjectKind::Buffer), id, FreeBuffer{&runtime});
}

int32_t getBufferProperty(CudaRuntime& runtime, int32_t id, int32_t property, void* value,
                          size_t* size) {
    BufferUse buffer = useBuffer(runtime, id);
    if (!buffer) return ORV_InvalidBuffer;
    return rt::getBufferProperty(*buffer, property, value, size);
}

// Any direction other than 0 copies host memory into the buffer.
int32_t copyBuffer(CudaRuntime& runtime, int32_t id, void* host, uint32_t direction) {
    BufferUse buffer = useBuffer(runtime, id);
    if (!buffer) return ORV_InvalidBuffer;
    if (host == nullptr) return ORV_InvalidHostPtr;
    if (direction != 0) return copyIn(buffer->data, host, buffer->byteSize);
    return checkRuntime(cudaMemcpy(host, buffer->data, buffer->byteSize, cudaMemcpyDeviceToHost),
                        ORV_InvalidBuffer);
}

// A value that is all zero bytes, or one byte, is a device-side memset; any other goes through
// a host staging copy of the whole buffer. A null value is refused with ORV_InvalidValue, and a
// memset the platform refuses is reported like a failed copy, never as a fill that was done.
int32_t fillBuffer(CudaRuntime& runtime, int32_t id, const void* value, uint32_t valueSize) {
    BufferUse buffer = useBuffer(runtime, id);
    if (!buffer || valueSize == 0) return ORV_InvalidBuffer;
    if (value == nullptr) return ORV_InvalidValue;
    const auto* bytes = static_cast<const unsigned char*>(value);
    if (valueSize == 1 || rt::allZero(bytes, valueSize)) {
        return checkRuntime(cudaMemset(buffer->data, bytes[0], buffer->byteSize),
                            ORV_InvalidBuffer);
    }
    std::unique_ptr<unsigned char[]> staging;
    if (buffer->byteSize != 0) {
        staging.reset(new unsigned char[buffer->byteSize]());
        rt::fillRepeated(staging.get(), buffer->byteSize, value, valueSize);
    }
    return copyIn(buffer->data, staging.get(), buffer->byteSize);
}

// One release wins the buffer's name; a racing one is refused. The device memory of a buffer
// no call holds is freed before the identifier is given back, and a failed free keeps it;
// otherwise the identifier goes now and the last call out frees the memory. The release holds
// the buffer itself until its generation has moved on, so that no call still holding it can
// give the record back, and a new buffer be made in it, before that.
int32_t releaseBuffer(CudaRuntime& runtime, int32_t id) {
    Buffer* buffer = runtime.lookup<Buffer*>(id, ObjectKind::Buffer);
    if (buffer == nullptr || !buffer->hold(id)) return ORV_InvalidBuffer;
    const std::optional<bool> alone = buffer->unname(id, 1);
    const bool freeNow = alone.value_or(false);
    if (freeNow) {
        if (int32_t status = checkRuntime(cudaFree(buffer->data), ORV_InvalidBuffer)) {
            buffer->rename(id);
            buffer->drop();
            return status;
        }
    }
    if (alone) {
        buffer->retire();
        runtime.take(id, ObjectKind::Buffer);
    }
    if (buffer->drop()) {
        if (freeNow)
            runtime.buffers.release(buffer->record);
        else
            FreeBuffer{&runtime}(*buffer);
    }
    return alone ? ORV_Success : ORV_InvalidBuffer;
}

}  // namespace orv::gpu
