/*
 * Answers runtime and device property queries from constants and cpuinfo.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/host/cpu_runtime.h"

namespace orv::host {

int32_t getRuntimeProperty(CpuRuntime& runtime, int32_t property, void* value, size_t* size);
// OP_Size gives the logical processor count here, but 1 for the runtime.
int32_t getDeviceProperty(CpuRuntime& runtime, int32_t device, int32_t property, void* value,
                          size_t* size);

}  // namespace orv::host
