#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "capture.h"
#include "config.h"
#include "control.h"
#include "device.h"
#include "event.h"
#include "memory.h"
#include "module.h"
#include "registry.h"
#include "status.h"
#include "stream.h"

namespace orv::sim {

// The whole simulated machine: built from the environment on the first platform call and
// never destroyed, so detached stream workers can use it until the process ends.
class Platform {
public:
    Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    const Config config;
    Control control;
    std::vector<std::unique_ptr<Device>> devices;
    Memory memory;
    Captures captures;

    Registry<Stream> streams;
    Registry<Event> events;
    Registry<Module> modules;
    Registry<Kernel> kernels;
    Registry<Graph> graphs;
    Registry<GraphExec> execs;

    std::atomic<bool> driver_ready{false};
    std::atomic<bool> nvml_ready{false};

    // The device with this ordinal, or nullptr.
    Device* device(long long ordinal) const;
    // Contexts are never destroyed: nothing provided destroys one.
    Context* create_context(Device& device);

private:
    std::mutex contexts_mutex_;
    std::vector<std::unique_ptr<Context>> contexts_;
};

Platform& platform();

// The calling thread's current driver context and runtime device.
struct ThreadState {
    Context* context = nullptr;
    int device = 0;  // cudaSetDevice's choice; device 0 until a thread makes one
};
ThreadState& thread_state();

// The device runtime calls of this thread act on, binding its primary context as the
// thread's current context when the thread has none; nullptr on a machine without devices.
Device* runtime_device();

// The stream a handle names on `device`: its null stream for the null handle, nullptr for a
// handle naming no live stream.
std::shared_ptr<Stream> find_stream(const void* handle, Device& device);

// Runs one platform call: counts it, lets a failure plan answer in its place, and turns an
// exception into the interface's out-of-memory or unknown error.
template <class Body>
int call(Function function, Body&& body, int out_of_memory = int(Status::OutOfMemory),
         int unknown = int(Status::Unknown)) noexcept {
    try {
        if (auto code = platform().control.enter(function)) return *code;
        return static_cast<int>(body());
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (...) {
        return unknown;
    }
}

}  // namespace orv::sim
