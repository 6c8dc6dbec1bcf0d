#pragma once

#include <cstdint>

#include "backends/host/cpu_schedule.h"
#include "backends/host/process_pool.h"
#include "rt/buffer.h"
#include "rt/call_gate.h"
#include "rt/object.h"
#include "rt/pool.h"

namespace orv::host {

// The host backend's state: the identifier pool, the processor count, the worker pool and the
// record resources.
// Built once, on the first exported call that needs it, and destroyed at process exit.
class CpuRuntime {
public:
    static constexpr int32_t kDevice = 0;

    CpuRuntime();
    CpuRuntime(const CpuRuntime&) = delete;
    CpuRuntime& operator=(const CpuRuntime&) = delete;

    // The device rule: any identifier handed out so far passes; the slot is not looked at.
    bool validDevice(int32_t device) const { return objects.issued(device); }

    // The record of `kind` named by `id`, or null for an identifier that names no such record.
    template <class T>
    T* lookup(int32_t id, rt::ObjectKind kind) const {
        return static_cast<T*>(objects.payloadOf(id, kind));
    }

    // Releases `id` when it names an object of `kind`, handing back its record; null (and no
    // effect) otherwise.
    template <class T>
    T* take(int32_t id, rt::ObjectKind kind) {
        auto slot = objects.take(id, [kind](const rt::Object& o) { return o.kind() == kind; });
        return slot ? static_cast<T*>(slot->payload()) : nullptr;
    }

    // Takes an identifier of `kind` for `payload`, or, when none can be had (a status, or an
    // exception), calls `undo` to take back what was made for it, so nothing is lost on the
    // failure path.
    template <class Undo>
    int32_t publish(rt::ObjectKind kind, void* payload, Undo&& undo) {
        int32_t id;
        try {
            id = objects.acquire(kind, payload);
        } catch (...) {
            undo();
            throw;
        }
        if (id < 0) undo();
        return id;
    }

    // Claims `id` when it names an object of `kind`: the slot is emptied at once, so a racing
    // release or lookup is refused, but the identifier is reused only after recycle(id).
    template <class T>
    T* claim(int32_t id, rt::ObjectKind kind) {
        auto slot = objects.claim(id, [kind](const rt::Object& o) { return o.kind() == kind; });
        return slot ? static_cast<T*>(slot->payload()) : nullptr;
    }

    rt::Pool<rt::Object, 1024> objects;
    bool cpuinfoReady;
    // Logical processors as cpuinfo counts them, at least 1: a machine that reports none still
    // runs kernels, on one worker.
    int32_t processorCount;
    ProcessPool threadPool;  // one worker per processor; stopped after the resources are gone
    // Buffer, schedule and command records stay in their pools' slots for the life of the
    // runtime: a call that looked one up may still try to hold it after a racing release freed it.
    rt::Pool<rt::Buffer, 256> buffers;
    rt::Pool<CpuSchedule, 256> schedules;
    rt::Pool<CpuCommand, 64> commands;  // a command is some 5 KiB
};

// What every exported call passes before it obtains the runtime.
extern rt::CallGate runtimeGate;

// The runtime, built on first use (thread-safe); throws when it cannot be built, and the next
// call tries again. Only for calls inside runtimeGate: it has ended once the gate is closed.
CpuRuntime& getRuntime();

}  // namespace orv::host
