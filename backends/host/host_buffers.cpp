#include "backends/host/host_buffers.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "rt/buffer.h"
#include "rt/buffer_properties.h"
#include "rt/fill.h"
#include "rt/property.h"

namespace orv::host {

namespace {

using rt::Buffer;
using rt::ObjectKind;

// A buffer made over a null caller pointer has no memory to copy or fill.
bool hasMemory(const Buffer& buffer) { return buffer.data != nullptr || buffer.byteSize == 0; }

}  // namespace

// Shapes whose byte size does not fit 64 bits, or whose rank is above 8, are refused with
// ORV_InvalidBufferSize before anything is allocated; a failed malloc gives
// ORV_MemObjectAllocationFailure and no identifier.
int32_t createBuffer(CpuRuntime& runtime, int32_t device, void* host, uint32_t settings,
                     const orv_shape& shape) {
    if (!runtime.validDevice(device)) return ORV_InvalidDevice;
    if (!rt::checkedShapeByteSize(shape)) return ORV_InvalidBufferSize;
    if (!(settings & Buffer::kCallerMemory))
        settings |= Buffer::kCallerMemory | Buffer::kOwnedMemory;

    void* data = host;
    if (settings & Buffer::kOwnedMemory) {
        const uint64_t byteSize = rt::shapeByteSize(shape);
        data = std::malloc(byteSize);
        if (data == nullptr && byteSize != 0) return ORV_MemObjectAllocationFailure;
        if (host != nullptr && byteSize != 0) std::memcpy(data, host, byteSize);
    }
    const int32_t record = runtime.buffers.acquire(data, shape, settings);  // owns data now
    if (record < 0) return record;
    Buffer* buffer = runtime.buffers.get(record);
    if (buffer == nullptr) return ORV_InvalidBuffer;
    buffer->record = record;
    const int32_t id =
        runtime.publish(ObjectKind::Buffer, buffer, [&] { runtime.buffers.release(record); });
    if (id >= 0) buffer->name(id);
    return id;
}

int32_t getBufferProperty(CpuRuntime& runtime, int32_t id, int32_t property, void* value,
                          size_t* size) {
    BufferUse buffer = useBuffer(runtime, id);
    if (!buffer) return ORV_InvalidBuffer;
    return rt::getBufferProperty(*buffer, property, value, size);
}

int32_t copyBuffer(CpuRuntime& runtime, int32_t id, void* host, uint32_t direction) {
    BufferUse buffer = useBuffer(runtime, id);
    if (!buffer) return ORV_InvalidBuffer;
    if (host == nullptr) return ORV_InvalidHostPtr;
    if (!hasMemory(*buffer)) return ORV_InvalidMemObject;
    if (buffer->byteSize == 0) return ORV_Success;
    // A buffer over the caller's memory may overlap the caller's other range.
    if (direction & ORV_COPY_TO_BUFFER)
        std::memmove(buffer->data, host, buffer->byteSize);
    else
        std::memmove(host, buffer->data, buffer->byteSize);
    return ORV_Success;
}

// A null fill value is refused with ORV_InvalidValue.
int32_t fillBuffer(CpuRuntime& runtime, int32_t id, const void* value, uint32_t valueSize) {
    BufferUse buffer = useBuffer(runtime, id);
    if (!buffer || valueSize == 0) return ORV_InvalidBuffer;
    if (value == nullptr) return ORV_InvalidValue;
    if (!hasMemory(*buffer)) return ORV_InvalidMemObject;
    if (buffer->byteSize == 0) return ORV_Success;

    const auto* bytes = static_cast<const unsigned char*>(value);
    if (valueSize == 1 || rt::allZero(bytes, valueSize))
        std::memset(buffer->data, bytes[0], buffer->byteSize);
    else
        rt::fillRepeated(buffer->data, buffer->byteSize, value, valueSize);
    return ORV_Success;
}

// One release wins the buffer's name; a racing one is refused. The identifier is given back at
// once, and the record (with its owned memory) by whoever lets go last: the release holds the
// buffer until its generation has moved on, so that no call still holding it can give the
// record back, and a new buffer be made in it, before that.
int32_t releaseBuffer(CpuRuntime& runtime, int32_t id) {
    BufferUse buffer = useBuffer(runtime, id);
    if (!buffer || !buffer->unname(id).has_value()) return ORV_InvalidBuffer;
    buffer->retire();
    runtime.take<Buffer>(id, ObjectKind::Buffer);
    return ORV_Success;
}

}  // namespace orv::host
