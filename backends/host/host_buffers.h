#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/host/cpu_runtime.h"
#include "orv/orv.h"

namespace orv::host {

int32_t createBuffer(CpuRuntime& runtime, int32_t device, void* host, uint32_t settings,
                     const orv_shape& shape);
int32_t getBufferProperty(CpuRuntime& runtime, int32_t buffer, int32_t property, void* value,
                          size_t* size);
int32_t copyBuffer(CpuRuntime& runtime, int32_t buffer, void* host, uint32_t direction);
int32_t fillBuffer(CpuRuntime& runtime, int32_t buffer, const void* value, uint32_t valueSize);
int32_t releaseBuffer(CpuRuntime& runtime, int32_t buffer);

}  // namespace orv::host
