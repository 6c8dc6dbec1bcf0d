#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/gpu/cuda_runtime.h"
#include "orv/orv.h"
#include "rt/holds.h"

// The operations behind the exported functions, one group per kind of object. Each answers a
// status or an identifier; exceptions (out of memory) are left to the exported boundary.
namespace orv::gpu {

int32_t getRuntimeProperty(CudaRuntime& runtime, int32_t property, void* value, size_t* size);
int32_t getDeviceProperty(CudaRuntime& runtime, int32_t device, int32_t property, void* value,
                          size_t* size);

int32_t createBuffer(CudaRuntime& runtime, int32_t device, void* host, uint32_t settings,
                     const orv_shape& shape);
int32_t getBufferProperty(CudaRuntime& runtime, int32_t buffer, int32_t property, void* value,
                          size_t* size);
int32_t copyBuffer(CudaRuntime& runtime, int32_t buffer, void* host, uint32_t direction);
int32_t fillBuffer(CudaRuntime& runtime, int32_t buffer, const void* value, uint32_t valueSize);
int32_t releaseBuffer(CudaRuntime& runtime, int32_t buffer);
// The last holder of a buffer no identifier names frees its device memory and its record.
struct FreeBuffer {
    CudaRuntime* runtime;
    void operator()(rt::Buffer& buffer) const;
};
using BufferUse = rt::Held<rt::Buffer, FreeBuffer>;
// Holds the buffer `id` names for the length of one call; empty when `id` names none.
BufferUse useBuffer(CudaRuntime& runtime, int32_t id);

int32_t createLibrary(CudaRuntime& runtime, int32_t device, const void* image);
int32_t createLibraryFromFile(CudaRuntime& runtime, int32_t device, const char* path);
int32_t getLibraryProperty(CudaRuntime& runtime, int32_t library, int32_t property, void* value,
                           size_t* size);
int32_t getKernel(CudaRuntime& runtime, int32_t library, const char* name);
int32_t getKernelProperty(CudaRuntime& runtime, int32_t kernel, int32_t property, void* value,
                          size_t* size);

int32_t createEvent(CudaRuntime& runtime, int32_t device, int32_t kind);
// An identifier for a new platform event of `device` (the record holds its own position in its
// pool).
int32_t nameEvent(CudaRuntime& runtime, CUevent handle, CudaDevice& device);
// The event `id` names, with one more holder; null when it names none.
CudaEvent* holdEvent(CudaRuntime& runtime, int32_t id);
// One holder fewer; the last holder of an event no identifier names destroys it.
void dropEvent(CudaRuntime& runtime, CudaEvent& event);
// Gives back `id`, which names an event a signal command made, unless the host has released it;
// the event is destroyed when nothing holds it.
void unnameEvent(CudaRuntime& runtime, CudaEvent& event, int32_t id);
int32_t signalEvent(CudaRuntime& runtime, int32_t event);
int32_t waitEvent(CudaRuntime& runtime, int32_t event);
int32_t releaseEvent(CudaRuntime& runtime, int32_t event);

int32_t createStream(CudaRuntime& runtime, int32_t device);
int32_t getStreamProperty(CudaRuntime& runtime, int32_t stream, int32_t property, void* value,
                          size_t* size);
int32_t releaseStream(CudaRuntime& runtime, int32_t stream);
// The stream `id` names, entered by the calling thread (leave it with a StreamUse); null when
// `id` names none or its release has begun.
CudaStream* enterStream(CudaRuntime& runtime, int32_t id);

int32_t createCommand(CudaRuntime& runtime, int32_t schedule, int32_t kernel, uint32_t settings);
int32_t createSignalCommand(CudaRuntime& runtime, int32_t schedule, int32_t event,
                            int32_t eventValue, uint32_t settings);
int32_t createWaitCommand(CudaRuntime& runtime, int32_t schedule, int32_t event, int32_t eventValue,
                          uint32_t settings);
int32_t setCommandArgument(CudaRuntime& runtime, int32_t command, int32_t index, int32_t buffer,
                           uint64_t aux, uint32_t settings);
int32_t setCommandScalar(CudaRuntime& runtime, int32_t command, int32_t index, const void* value,
                         uint64_t aux, uint32_t settings);
int32_t finalizeCommand(CudaRuntime& runtime, int32_t command, orv_dim3 grid, orv_dim3 block,
                        uint32_t sharedMemory);
int32_t getCommandProperty(CudaRuntime& runtime, int32_t command, int32_t property, void* value,
                           size_t* size);
// The last holder of a command whose schedule was released gives its record back.
struct FreeCommand {
    CudaRuntime* runtime;
    void operator()(CudaCommand& command) const;
};
using CommandUse = rt::Held<CudaCommand, FreeCommand>;
// Holds the command `id` names for the length of one call; empty when `id` names none.
CommandUse useCommand(CudaRuntime& runtime, int32_t id);

int32_t createSchedule(CudaRuntime& runtime, int32_t device, uint32_t settings);
int32_t getScheduleProperty(CudaRuntime& runtime, int32_t schedule, int32_t property, void* value,
                            size_t* size);
int32_t runSchedule(CudaRuntime& runtime, int32_t schedule, int32_t stream, uint32_t settings);
int32_t releaseSchedule(CudaRuntime& runtime, int32_t schedule);
// The last holder of a released schedule gives back what was made in it, then its own identifier
// (so that it is the next one reused) and its record.
struct FreeSchedule {
    CudaRuntime* runtime;
    void operator()(CudaSchedule& schedule) const;
};
using ScheduleUse = rt::Held<CudaSchedule, FreeSchedule>;
// Holds the schedule `id` names for the length of one call; empty when `id` names none.
ScheduleUse useSchedule(CudaRuntime& runtime, int32_t id);

}  // namespace orv::gpu
