/*
 * Turns shared objects and the functions found in them into identifiers through the dynamic
 * loader; a kernel is only an address inside its library, so that library must stay loaded while
 * the kernel is used.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/host/cpu_runtime.h"

namespace orv::host {

int32_t createLibraryFromFile(CpuRuntime& runtime, int32_t device, const char* path);
int32_t createLibrary(CpuRuntime& runtime, int32_t device);
int32_t releaseLibrary(CpuRuntime& runtime, int32_t library);
int32_t getKernel(CpuRuntime& runtime, int32_t library, const char* name);
int32_t getKernelProperty(CpuRuntime& runtime, int32_t kernel);
int32_t releaseKernel(CpuRuntime& runtime, int32_t kernel);

}  // namespace orv::host
