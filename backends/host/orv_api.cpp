// The exported interface of the host backend. Each function obtains the runtime and calls into
// the backend; no exception crosses this boundary.
#include <source_location>

#include "backends/host/cpu_command.h"
#include "backends/host/cpu_properties.h"
#include "backends/host/cpu_runtime.h"
#include "backends/host/cpu_schedule.h"
#include "backends/host/host_buffers.h"
#include "backends/host/host_libraries.h"
#include "backends/host/host_log.h"
#include "orv/orv.h"
#include "rt/boundary.h"
#include "trace/trace.h"

namespace {

using namespace orv::host;

// Runs `body` on the runtime; no exception crosses the interface. `ids` are the call's
// identifiers as the trace shows them.
template <class Body>
int32_t guarded(int32_t failure, std::initializer_list<orvane::trace::Arg> ids, Body&& body,
                std::source_location where = std::source_location::current()) noexcept {
    // The default argument `where` is evaluated at the call of guarded, so function_name() gives
    // the exported function and not this helper. The span opens before the runtime is obtained, so
    // that time counts towards the call.
    orvane::trace::CallSpan call(where.function_name(), ids);
    // getRuntime() runs inside the guarded body, so an exception from obtaining the runtime is
    // handled like one from the backend call. Outside it, noexcept would turn that exception into
    // std::terminate.
    return call.close(orv::rt::guardBoundary(
        runtimeGate, failure, [&] { return body(getRuntime()); },
        [&](const char* what) { CPU_LOG(err, "{}: {}", where.function_name(), what); }));
}

}  // namespace

extern "C" {

ORV_EXPORT int32_t orvGetRuntimeProperty(int32_t property, void* value, size_t* size) {
    // The body runs before guarded returns, which is why it can capture the parameters by
    // reference, here and in the functions below.
    return guarded(ORV_InvalidRuntime, {{"property", property}}, [&](CpuRuntime& runtime) {
        return getRuntimeProperty(runtime, property, value, size);
    });
}

ORV_EXPORT int32_t orvGetDeviceProperty(int32_t device, int32_t property, void* value,
                                        size_t* size) {
    return guarded(ORV_InvalidDevice, {{"device", device}, {"property", property}},
                   [&](CpuRuntime& runtime) {
                       return getDeviceProperty(runtime, device, property, value, size);
                   });
}

// The shape arrives by value and goes on as a reference to this call's own parameter, so
// createBuffer must copy whatever it wants to keep beyond the return.
ORV_EXPORT int32_t orvCreateBuffer(int32_t device, void* host, uint32_t settings, orv_shape shape) {
    return guarded(
        ORV_InvalidBuffer, {{"device", device}, {"settings", settings}},
        [&](CpuRuntime& runtime) { return createBuffer(runtime, device, host, settings, shape); });
}

ORV_EXPORT int32_t orvGetBufferProperty(int32_t buffer, int32_t property, void* value,
                                        size_t* size) {
    return guarded(ORV_InvalidBuffer, {{"buffer", buffer}, {"property", property}},
                   [&](CpuRuntime& runtime) {
                       return getBufferProperty(runtime, buffer, property, value, size);
                   });
}

// The trace shows the identifier and the direction; the host pointer is left out.
ORV_EXPORT int32_t orvCopyBuffer(int32_t buffer, void* host, uint32_t direction) {
    return guarded(
        ORV_InvalidBuffer, {{"buffer", buffer}, {"direction", direction}},
        [&](CpuRuntime& runtime) { return copyBuffer(runtime, buffer, host, direction); });
}

ORV_EXPORT int32_t orvFillBuffer(int32_t buffer, const void* value, uint32_t valueSize) {
    return guarded(
        ORV_InvalidBuffer, {{"buffer", buffer}, {"valueSize", valueSize}},
        [&](CpuRuntime& runtime) { return fillBuffer(runtime, buffer, value, valueSize); });
}

// Releasing the identifier need not free memory at once: a call that still holds the buffer
// through a BufferUse keeps its record until the last holder lets go.
ORV_EXPORT int32_t orvReleaseBuffer(int32_t buffer) {
    return guarded(ORV_InvalidBuffer, {{"buffer", buffer}},
                   [&](CpuRuntime& runtime) { return releaseBuffer(runtime, buffer); });
}

// The image is never read. A valid device gets ORV_InvalidLibrary and another one
// ORV_InvalidDevice, so a caller has to go through orvCreateLibraryFromFile.
ORV_EXPORT int32_t orvCreateLibrary(int32_t device, const void* /*image*/) {
    return guarded(ORV_InvalidLibrary, {{"device", device}},
                   [&](CpuRuntime& runtime) { return createLibrary(runtime, device); });
}

// The library is opened with RTLD_NOW, so an undefined function symbol fails this call with
// ORV_InvalidLibrary and not a later kernel launch. The device is checked before the path: with
// both wrong, the answer is ORV_InvalidDevice.
ORV_EXPORT int32_t orvCreateLibraryFromFile(int32_t device, const char* path) {
    return guarded(ORV_InvalidLibrary, {{"device", device}}, [&](CpuRuntime& runtime) {
        return createLibraryFromFile(runtime, device, path);
    });
}

// Libraries have no properties; answered without the runtime.
ORV_EXPORT int32_t orvGetLibraryProperty(int32_t, int32_t, void*, size_t*) {
    // The identifier is not checked either, so an unknown library gets the same answer as a loaded
    // one.
    return ORV_InvalidProperty;
}

// The loader counts opens: a file loaded twice stays mapped after one of its two libraries is
// released. Kernels obtained from the library are not released along with it.
ORV_EXPORT int32_t orvReleaseLibrary(int32_t library) {
    return guarded(ORV_InvalidLibrary, {{"library", library}},
                   [&](CpuRuntime& runtime) { return releaseLibrary(runtime, library); });
}

// An unknown library answers ORV_InvalidProgram. A null name, a name the loader cannot find and a
// symbol that is data all answer ORV_InvalidKernel.
ORV_EXPORT int32_t orvGetKernel(int32_t library, const char* name) {
    return guarded(ORV_InvalidKernel, {{"library", library}},
                   [&](CpuRuntime& runtime) { return getKernel(runtime, library, name); });
}

// Kernels have no properties: a known kernel answers ORV_InvalidProperty, an unknown one
// ORV_InvalidKernel, and the value and size pointers are left untouched.
ORV_EXPORT int32_t orvGetKernelProperty(int32_t kernel, int32_t, void*, size_t*) {
    return guarded(ORV_InvalidKernel, {{"kernel", kernel}},
                   [&](CpuRuntime& runtime) { return getKernelProperty(runtime, kernel); });
}

// Gives up only the identifier; the code stays mapped until its library is closed.
ORV_EXPORT int32_t orvReleaseKernel(int32_t kernel) {
    return guarded(ORV_InvalidKernel, {{"kernel", kernel}},
                   [&](CpuRuntime& runtime) { return releaseKernel(runtime, kernel); });
}

// Streams are nominal: every stream is 0, and nothing is made or released.
ORV_EXPORT int32_t orvCreateStream(int32_t device) {
    // The runtime is needed only to check the device. Zero is the stream itself here, so a caller
    // must not take it for a missing handle.
    return guarded(ORV_InvalidDevice, {{"device", device}}, [&](CpuRuntime& runtime) {
        return runtime.validDevice(device) ? 0 : ORV_InvalidDevice;
    });
}

// Accepts whatever number it is given, even one orvCreateStream never returned, and does not touch
// the runtime.
ORV_EXPORT int32_t orvReleaseStream(int32_t) { return ORV_Success; }

// With an empty list, the trace shows the call without its device and settings.
ORV_EXPORT int32_t orvCreateSchedule(int32_t device, uint32_t settings) {
    return guarded(ORV_InvalidSchedule, {},
                   [&](CpuRuntime& runtime) { return createSchedule(runtime, device, settings); });
}

ORV_EXPORT int32_t orvGetScheduleProperty(int32_t schedule, int32_t property, void* value,
                                          size_t* size) {
    return guarded(ORV_InvalidSchedule, {{"schedule", schedule}, {"property", property}},
                   [&](CpuRuntime& runtime) {
                       return getScheduleProperty(runtime, schedule, property, value, size);
                   });
}

// The stream is traced and passed on as given, although orvCreateStream hands out no stream but 0.
ORV_EXPORT int32_t orvRunSchedule(int32_t schedule, int32_t stream, uint32_t settings) {
    return guarded(
        ORV_InvalidSchedule, {{"schedule", schedule}, {"stream", stream}, {"settings", settings}},
        [&](CpuRuntime& runtime) { return runSchedule(runtime, schedule, stream, settings); });
}

ORV_EXPORT int32_t orvReleaseSchedule(int32_t schedule) {
    return guarded(ORV_InvalidSchedule, {{"schedule", schedule}},
                   [&](CpuRuntime& runtime) { return releaseSchedule(runtime, schedule); });
}

// `kernel` is an identifier from orvGetKernel, not a function address.
ORV_EXPORT int32_t orvCreateCommand(int32_t schedule, int32_t kernel, uint32_t settings) {
    return guarded(
        ORV_InvalidCommand, {{"schedule", schedule}, {"kernel", kernel}, {"settings", settings}},
        [&](CpuRuntime& runtime) { return createCommand(runtime, schedule, kernel, settings); });
}

// `buffer` is an identifier, while orvSetCommandScalar takes a pointer to the value in its place.
// The 64-bit aux goes to the backend but not into the trace.
ORV_EXPORT int32_t orvSetCommandArgument(int32_t command, int32_t index, int32_t buffer,
                                         uint64_t aux, uint32_t settings) {
    return guarded(
        ORV_InvalidCommand,
        {{"command", command}, {"index", index}, {"buffer", buffer}, {"settings", settings}},
        [&](CpuRuntime& runtime) {
            return setCommandArgument(runtime, command, index, buffer, aux, settings);
        });
}

ORV_EXPORT int32_t orvSetCommandScalar(int32_t command, int32_t index, const void* value,
                                       uint64_t aux, uint32_t settings) {
    return guarded(ORV_InvalidCommand,
                   {{"command", command}, {"index", index}, {"settings", settings}},
                   [&](CpuRuntime& runtime) {
                       return setCommandScalar(runtime, command, index, value, aux, settings);
                   });
}

// In runKernel's terms the grid counts blocks, not work-items: a grid of 4 x 2 x 1 is 8 blocks.
// Shared memory is per block and rounded up to 64 bytes, with 64 more for each work-item along x:
// 100 bytes and 4 work-items take 128 + 256 = 384 bytes per task.
ORV_EXPORT int32_t orvFinalizeCommand(int32_t command, orv_dim3 gridSize, orv_dim3 blockSize,
                                      uint32_t sharedMemory) {
    return guarded(ORV_InvalidCommand, {{"command", command}, {"sharedMemory", sharedMemory}},
                   [&](CpuRuntime& runtime) {
                       return finalizeCommand(runtime, command, gridSize, blockSize, sharedMemory);
                   });
}

}  // extern "C"
