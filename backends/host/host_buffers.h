#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/host/cpu_runtime.h"
#include "orv/orv.h"
#include "rt/buffer.h"
#include "rt/holds.h"

namespace orv::host {

int32_t createBuffer(CpuRuntime& runtime, int32_t device, void* host, uint32_t settings,
                     const orv_shape& shape);
int32_t getBufferProperty(CpuRuntime& runtime, int32_t buffer, int32_t property, void* value,
                          size_t* size);
int32_t copyBuffer(CpuRuntime& runtime, int32_t buffer, void* host, uint32_t direction);
int32_t fillBuffer(CpuRuntime& runtime, int32_t buffer, const void* value, uint32_t valueSize);
int32_t releaseBuffer(CpuRuntime& runtime, int32_t buffer);

// The last holder of a buffer no identifier names gives its record back (and with it the
// owned memory).
struct FreeBuffer {
    CpuRuntime* runtime;
    void operator()(rt::Buffer& buffer) const { runtime->buffers.release(buffer.record); }
};
using BufferUse = rt::Held<rt::Buffer, FreeBuffer>;

// Holds the buffer `id` names for the length of one call; empty when `id` names none.
inline BufferUse useBuffer(CpuRuntime& runtime, int32_t id) {
    return BufferUse(runtime.lookup<rt::Buffer>(id, rt::ObjectKind::Buffer), id,
                     FreeBuffer{&runtime});
}

}  // namespace orv::host
