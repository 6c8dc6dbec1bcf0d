#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstdint>
#include <deque>
#include <optional>

#include "backends/gpu/cuda_command.h"
#include "backends/gpu/cuda_event.h"
#include "backends/gpu/cuda_schedule.h"
#include "backends/gpu/cuda_stream.h"
#include "rt/buffer.h"
#include "rt/call_gate.h"
#include "rt/object.h"
#include "rt/pool.h"

namespace orv::gpu {

// One CUDA device as discovery found it. Zeroed before discovery fills it, so a device whose
// property, handle or context query failed reads as zeros and an empty name.
struct CudaDevice {
    CUcontext context;
    CUdevice handle;
    cudaDeviceProp properties;
    int32_t ordinal;  // the device's index for the CUDA runtime, and its identifier
};

// A call that acts on an object's device (a run, an event's calls, a schedule's clean-up) makes
// that device current on the calling thread, for the runtime and, through its primary context,
// for the driver: a thread that never selected a device has no context, where driver calls
// fail, and a runtime call would act on device 0. When the call ends the thread's own device
// (the one it last selected, or device 0, which the runtime gives a thread that never chose) is
// current again, so the streams and buffers the thread makes next go where they went before.
// Each thread remembers its own device: a call on it costs a comparison and no platform call.
// Empty (false), logged, when the platform refuses the switch; a failed switch back is logged.
class OnDevice {
public:
    explicit OnDevice(const CudaDevice& device);
    ~OnDevice();
    OnDevice(const OnDevice&) = delete;
    OnDevice& operator=(const OnDevice&) = delete;

    explicit operator bool() const { return entered_; }

private:
    bool entered_;
    int32_t restore_ = -1;  // the thread's own device, when the call switched away from it
};

// The GPU backend's state: every identifier it hands out, the devices found at start, and the
// pools of buffer, command, schedule, event and stream records. Built once, on the first exported
// call, and destroyed at process exit without any platform call.
class CudaRuntime {
public:
    CudaRuntime();
    CudaRuntime(const CudaRuntime&) = delete;
    CudaRuntime& operator=(const CudaRuntime&) = delete;

    // The record or handle of `kind` named by `id`, or null for an identifier that names no
    // live object of that kind.
    template <class T>
    T lookup(int32_t id, rt::ObjectKind kind) const {
        return static_cast<T>(objects.payloadOf(id, kind));
    }

    // The slot of `id` when it is live and of `kind`, released in one step.
    std::optional<rt::Object> take(int32_t id, rt::ObjectKind kind) {
        return objects.take(id, [kind](const rt::Object& o) { return o.kind() == kind; });
    }

    // An identifier for a platform handle.
    int32_t publish(rt::ObjectKind kind, void* handle) { return objects.acquire(kind, handle); }

    // An identifier for `entry`, entry `record` of a record pool. When none can be had the
    // record goes back to its pool, so nothing is kept on the failure path.
    template <class T, std::size_t N>
    int32_t publish(rt::Pool<T, N>& pool, int32_t record, T* entry, rt::ObjectKind kind) {
        int32_t id;
        try {
            id = objects.acquire(kind, static_cast<void*>(entry), record);
        } catch (...) {
            pool.release(record);
            throw;
        }
        if (id < 0) pool.release(record);
        return id;
    }

    // Device selection: the device record of `device` with that device current for the CUDA
    // runtime on the calling thread, or null (ORV_InvalidDevice).
    CudaDevice* selectDevice(int32_t device);

    // The device the calling thread's calls act on: the one last selected on it, or device 0,
    // which the runtime gives a thread that never chose; null without devices.
    CudaDevice* threadDevice();

    // Puts the calling thread back on its own device when a failed switch back left it on
    // another one; nothing (no platform call) otherwise. Calls that make objects on the thread's
    // device without selecting one (streams, buffers) come here first, and refuse with
    // ORV_InvalidDevice when this answers false (logged): the object would go to the wrong device.
    bool returnToOwnDevice();

    // The object check: the device record of `device`, with no range test and no selection.
    CudaDevice* deviceObject(int32_t device) {
        return lookup<CudaDevice*>(device, rt::ObjectKind::Device);
    }

    // The range check: any identifier handed out so far passes.
    bool deviceInRange(int32_t device) const { return objects.issued(device); }

    rt::Pool<rt::Object, 1024> objects;
    int32_t deviceCount = 0;
    rt::Pool<rt::Buffer, 256> buffers;
    rt::Pool<CudaCommand, 1024> commands;
    rt::Pool<CudaSchedule, 256> schedules;
    rt::Pool<CudaEvent, 1024> events;
    rt::Pool<CudaStream, 256> streams;

private:
    void setupCudaDevices();

    std::deque<CudaDevice> devices_;  // never shrinks: device slots point into it
};

// What every exported call passes before it obtains the runtime.
extern rt::CallGate runtimeGate;

// The runtime, built on first use (thread-safe); throws when it cannot be built, and the next
// call tries again. Only for calls inside runtimeGate: it has ended once the gate is closed.
CudaRuntime& getRuntime();

}  // namespace orv::gpu
