// The exported interface of the GPU backend. Each function obtains the runtime and calls into
// the backend; no exception crosses this boundary.
#include <source_location>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_operations.h"
#include "orv/orv.h"
#include "rt/boundary.h"
#include "trace/trace.h"

namespace {

using namespace orv::gpu;

// Runs `body` on the runtime; no exception crosses the interface. `ids` are the call's
// identifiers as the trace shows them.
template <class Body>
int32_t guarded(int32_t failure, std::initializer_list<orvane::trace::Arg> ids, Body&& body,
                std::source_location where = std::source_location::current()) noexcept {
    // The default argument `where` is evaluated at the call site, so function_name() names the
    // exported function, not this helper. The span opens before the runtime is obtained, so time
    // spent obtaining it counts towards the call. The array behind `ids` lives until the caller's
    // full expression ends, which covers the whole call.
    orvane::trace::CallSpan call(where.function_name(), ids);
    // getRuntime() is called inside the guarded lambda, so an exception while obtaining the
    // runtime is handled like one from `body`. The result passes through close(), which gets to
    // see it before it is returned.
    return call.close(orv::rt::guardBoundary(
        runtimeGate, failure, [&] { return body(getRuntime()); },
        [&](const char* what) { CUDA_LOG(err, "{}: {}", where.function_name(), what); }));
}

}  // namespace

extern "C" {

// Reads none of its arguments and does not build the runtime.
ORV_EXPORT int32_t orvGetDevicePropertyFromPath(const char*, int32_t, void*, size_t*) {
    // Success is reported with nothing written: `value` and `size` keep whatever the caller had in
    // them.
    return ORV_Success;
}

// The property getters share one pattern: the property number goes on unchecked, `value` and
// `size` are handed over untouched, and neither pointer appears in the trace. The runtime has no
// identifier, so the property is all the trace shows here.
ORV_EXPORT int32_t orvGetRuntimeProperty(int32_t property, void* value, size_t* size) {
    return guarded(ORV_InvalidRuntime, {{"property", property}}, [&](CudaRuntime& runtime) {
        return getRuntimeProperty(runtime, property, value, size);
    });
}

// The device number is not range-checked at this level; it reaches the backend as the caller gave
// it.
ORV_EXPORT int32_t orvGetDeviceProperty(int32_t device, int32_t property, void* value,
                                        size_t* size) {
    return guarded(ORV_InvalidDevice, {{"device", device}, {"property", property}},
                   [&](CudaRuntime& runtime) {
                       return getDeviceProperty(runtime, device, property, value, size);
                   });
}

// The failure code of a create function names the object that was to be made, not the device it
// was asked of. The host pointer and the shape are left out of the trace, so two buffers of
// different shape can look alike there.
ORV_EXPORT int32_t orvCreateBuffer(int32_t device, void* host, uint32_t settings, orv_shape shape) {
    return guarded(
        ORV_InvalidBuffer, {{"device", device}, {"settings", settings}},
        [&](CudaRuntime& runtime) { return createBuffer(runtime, device, host, settings, shape); });
}

// The buffer identifier is the one to look for in the trace when following a buffer from call to
// call.
ORV_EXPORT int32_t orvGetBufferProperty(int32_t buffer, int32_t property, void* value,
                                        size_t* size) {
    return guarded(ORV_InvalidBuffer, {{"buffer", buffer}, {"property", property}},
                   [&](CudaRuntime& runtime) {
                       return getBufferProperty(runtime, buffer, property, value, size);
                   });
}

// `direction` is passed on as a raw number, and the trace shows that number rather than a name.
ORV_EXPORT int32_t orvCopyBuffer(int32_t buffer, void* host, uint32_t direction) {
    return guarded(
        ORV_InvalidBuffer, {{"buffer", buffer}, {"direction", direction}},
        [&](CudaRuntime& runtime) { return copyBuffer(runtime, buffer, host, direction); });
}

// `valueSize` is the length that goes with `value`. The trace shows the length but not the bytes,
// so a fill with zeros and a fill with ones of the same size look the same.
ORV_EXPORT int32_t orvFillBuffer(int32_t buffer, const void* value, uint32_t valueSize) {
    return guarded(
        ORV_InvalidBuffer, {{"buffer", buffer}, {"valueSize", valueSize}},
        [&](CudaRuntime& runtime) { return fillBuffer(runtime, buffer, value, valueSize); });
}

// Needs only the buffer: the device is not asked for again.
ORV_EXPORT int32_t orvReleaseBuffer(int32_t buffer) {
    return guarded(ORV_InvalidBuffer, {{"buffer", buffer}},
                   [&](CudaRuntime& runtime) { return releaseBuffer(runtime, buffer); });
}

// The image comes as a bare pointer with no length beside it, and only the device is traced.
ORV_EXPORT int32_t orvCreateLibrary(int32_t device, const void* image) {
    return guarded(ORV_InvalidLibrary, {{"device", device}},
                   [&](CudaRuntime& runtime) { return createLibrary(runtime, device, image); });
}

// Differs from orvCreateLibrary in taking a path instead of an image in memory, yet shares its
// failure code. The path is not traced, so the trace cannot tell which file was loaded.
ORV_EXPORT int32_t orvCreateLibraryFromFile(int32_t device, const char* path) {
    return guarded(ORV_InvalidLibrary, {{"device", device}}, [&](CudaRuntime& runtime) {
        return createLibraryFromFile(runtime, device, path);
    });
}

// Takes the library's identifier alone; the device it was created on is not part of the query.
ORV_EXPORT int32_t orvGetLibraryProperty(int32_t library, int32_t property, void* value,
                                         size_t* size) {
    return guarded(ORV_InvalidLibrary, {{"library", library}, {"property", property}},
                   [&](CudaRuntime& runtime) {
                       return getLibraryProperty(runtime, library, property, value, size);
                   });
}

// The failure code is the kernel's although the argument is a library: it stands for the result
// that could not be given. The name is not traced.
ORV_EXPORT int32_t orvGetKernel(int32_t library, const char* name) {
    return guarded(ORV_InvalidKernel, {{"library", library}},
                   [&](CudaRuntime& runtime) { return getKernel(runtime, library, name); });
}

// Takes the kernel identifier by itself, without the library it was obtained from.
ORV_EXPORT int32_t orvGetKernelProperty(int32_t kernel, int32_t property, void* value,
                                        size_t* size) {
    return guarded(ORV_InvalidKernel, {{"kernel", kernel}, {"property", property}},
                   [&](CudaRuntime& runtime) {
                       return getKernelProperty(runtime, kernel, property, value, size);
                   });
}

// `kind` goes to the backend as given; this level does not check that it is a known value.
ORV_EXPORT int32_t orvCreateEvent(int32_t device, int32_t kind) {
    return guarded(ORV_InvalidEvent, {{"device", device}, {"kind", kind}},
                   [&](CudaRuntime& runtime) { return createEvent(runtime, device, kind); });
}

// Acts on the event directly, with neither a schedule nor a value. orvCreateSignalCommand is the
// form that puts a signal into a schedule.
ORV_EXPORT int32_t orvSignalEvent(int32_t event) {
    return guarded(ORV_InvalidEvent, {{"event", event}},
                   [&](CudaRuntime& runtime) { return signalEvent(runtime, event); });
}

// The direct counterpart of orvCreateWaitCommand. The call's span lasts as long as the backend's
// waitEvent does, so a long wait shows up as a long call.
ORV_EXPORT int32_t orvWaitEvent(int32_t event) {
    return guarded(ORV_InvalidEvent, {{"event", event}},
                   [&](CudaRuntime& runtime) { return waitEvent(runtime, event); });
}

// Events are released by their own identifier, separately from the schedules whose commands refer
// to them.
ORV_EXPORT int32_t orvReleaseEvent(int32_t event) {
    return guarded(ORV_InvalidEvent, {{"event", event}},
                   [&](CudaRuntime& runtime) { return releaseEvent(runtime, event); });
}

// The stream made here is named by identifier in orvRunSchedule; a schedule is not tied to a
// stream when it is created.
ORV_EXPORT int32_t orvCreateStream(int32_t device) {
    return guarded(ORV_InvalidStream, {{"device", device}},
                   [&](CudaRuntime& runtime) { return createStream(runtime, device); });
}

// An exception is reported as an invalid stream even if the property was at fault.
ORV_EXPORT int32_t orvGetStreamProperty(int32_t stream, int32_t property, void* value,
                                        size_t* size) {
    return guarded(ORV_InvalidStream, {{"stream", stream}, {"property", property}},
                   [&](CudaRuntime& runtime) {
                       return getStreamProperty(runtime, stream, property, value, size);
                   });
}

// Takes no schedule: which schedules ran on the stream is not the caller's to list.
ORV_EXPORT int32_t orvReleaseStream(int32_t stream) {
    return guarded(ORV_InvalidStream, {{"stream", stream}},
                   [&](CudaRuntime& runtime) { return releaseStream(runtime, stream); });
}

// These settings belong to the schedule itself; orvRunSchedule takes a separate set for each run.
ORV_EXPORT int32_t orvCreateSchedule(int32_t device, uint32_t settings) {
    return guarded(ORV_InvalidSchedule, {{"device", device}, {"settings", settings}},
                   [&](CudaRuntime& runtime) { return createSchedule(runtime, device, settings); });
}

// Asks about the schedule as a whole; a single command is queried through orvGetCommandProperty.
ORV_EXPORT int32_t orvGetScheduleProperty(int32_t schedule, int32_t property, void* value,
                                          size_t* size) {
    return guarded(ORV_InvalidSchedule, {{"schedule", schedule}, {"property", property}},
                   [&](CudaRuntime& runtime) {
                       return getScheduleProperty(runtime, schedule, property, value, size);
                   });
}

// Both identifiers are traced, but an exception gives ORV_InvalidSchedule even when the stream
// caused it, so the log line is the place to find the reason.
ORV_EXPORT int32_t orvRunSchedule(int32_t schedule, int32_t stream, uint32_t settings) {
    return guarded(
        ORV_InvalidSchedule, {{"schedule", schedule}, {"stream", stream}, {"settings", settings}},
        [&](CudaRuntime& runtime) { return runSchedule(runtime, schedule, stream, settings); });
}

// This interface exports no release call for a single command; the schedule is the unit that is
// released.
ORV_EXPORT int32_t orvReleaseSchedule(int32_t schedule) {
    return guarded(ORV_InvalidSchedule, {{"schedule", schedule}},
                   [&](CudaRuntime& runtime) { return releaseSchedule(runtime, schedule); });
}

// Only the kernel is chosen here. Arguments follow through the two set functions, and the grid,
// block and shared memory sizes through orvFinalizeCommand.
ORV_EXPORT int32_t orvCreateCommand(int32_t schedule, int32_t kernel, uint32_t settings) {
    return guarded(
        ORV_InvalidCommand, {{"schedule", schedule}, {"kernel", kernel}, {"settings", settings}},
        [&](CudaRuntime& runtime) { return createCommand(runtime, schedule, kernel, settings); });
}

// Takes an event where orvCreateCommand takes a kernel. A failure is reported against the command,
// although the schedule or the event may be the cause.
ORV_EXPORT int32_t orvCreateSignalCommand(int32_t schedule, int32_t event, int32_t eventValue,
                                          uint32_t settings) {
    return guarded(ORV_InvalidCommand,
                   {{"schedule", schedule},
                    {"event", event},
                    {"eventValue", eventValue},
                    {"settings", settings}},
                   [&](CudaRuntime& runtime) {
                       return createSignalCommand(runtime, schedule, event, eventValue, settings);
                   });
}

// Has the same parameters in the same order as the signal form, so swapping the two still
// compiles; only the function name tells them apart.
ORV_EXPORT int32_t orvCreateWaitCommand(int32_t schedule, int32_t event, int32_t eventValue,
                                        uint32_t settings) {
    return guarded(ORV_InvalidCommand,
                   {{"schedule", schedule},
                    {"event", event},
                    {"eventValue", eventValue},
                    {"settings", settings}},
                   [&](CudaRuntime& runtime) {
                       return createWaitCommand(runtime, schedule, event, eventValue, settings);
                   });
}

// Works on kernel, signal and wait commands alike as far as this level is concerned: it does not
// look at the command's type.
ORV_EXPORT int32_t orvGetCommandProperty(int32_t command, int32_t property, void* value,
                                         size_t* size) {
    return guarded(ORV_InvalidCommand, {{"command", command}, {"property", property}},
                   [&](CudaRuntime& runtime) {
                       return getCommandProperty(runtime, command, property, value, size);
                   });
}

// `aux` is the one number missing from the trace. Two bindings of the same buffer that differ only
// in `aux` therefore look the same there.
ORV_EXPORT int32_t orvSetCommandArgument(int32_t command, int32_t index, int32_t buffer,
                                         uint64_t aux, uint32_t settings) {
    return guarded(
        ORV_InvalidCommand,
        {{"command", command}, {"index", index}, {"buffer", buffer}, {"settings", settings}},
        [&](CudaRuntime& runtime) {
            return setCommandArgument(runtime, command, index, buffer, aux, settings);
        });
}

// The scalar comes without a size, and neither it nor `aux` is traced; `index` shows which
// argument was set.
ORV_EXPORT int32_t orvSetCommandScalar(int32_t command, int32_t index, const void* value,
                                       uint64_t aux, uint32_t settings) {
    return guarded(ORV_InvalidCommand,
                   {{"command", command}, {"index", index}, {"settings", settings}},
                   [&](CudaRuntime& runtime) {
                       return setCommandScalar(runtime, command, index, value, aux, settings);
                   });
}

// The grid and block sizes are passed by value and are not traced here. They appear later, on the
// span CommandTrace emits when the kernel is queued.
ORV_EXPORT int32_t orvFinalizeCommand(int32_t command, orv_dim3 gridSize, orv_dim3 blockSize,
                                      uint32_t sharedMemory) {
    return guarded(ORV_InvalidCommand, {{"command", command}, {"sharedMemory", sharedMemory}},
                   [&](CudaRuntime& runtime) {
                       return finalizeCommand(runtime, command, gridSize, blockSize, sharedMemory);
                   });
}

}  // extern "C"
