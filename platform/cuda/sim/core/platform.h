#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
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

// True in a child forked after the platform started. Like the real platform, the driver and
// the runtime do not survive fork: their calls there fail with the not-initialized error before
// they touch anything the parent's threads may have held. NVML and the error texts need none of
// that state and go on working.
bool forked_away(Function function) noexcept;

// The calling thread's current driver context and runtime device. A created context is pushed
// over the current one, which a pop makes current again; cudaSetDevice replaces the current one.
struct ThreadState {
    Context* context = nullptr;
    std::vector<Context*> below;  // the contexts under the current one, the last on top
    int device = 0;               // cudaSetDevice's choice; device 0 until a thread makes one
};
ThreadState& thread_state();

// The device runtime calls of this thread act on, binding its primary context as the
// thread's current context when the thread has none; nullptr on a machine without devices.
Device* runtime_device();

// The stream a handle names on `device`: its null stream for the null handle, nullptr for a
// handle naming no live stream.
std::shared_ptr<Stream> find_stream(const void* handle, Device& device);

// What a failed call leaves behind: for most calls, nothing of its own.
struct NoAftermath {
    void operator()(int) const {}
};

// Runs one platform call: counts it, lets a failure plan answer in its place, and turns an
// exception into the interface's out-of-memory or unknown error. Every interface's success is
// 0. A planned failure skips the body, so `aftermath` (given the code) runs after any failure
// to leave what the platform leaves after that call fails: a capture ended or invalidated.
template <class Body, class Aftermath = NoAftermath>
int call(Function function, Body&& body, int out_of_memory = int(Status::OutOfMemory),
         int unknown = int(Status::Unknown), Aftermath&& aftermath = {}) noexcept {
    int result = 0;
    try {
        auto planned = forked_away(function) ? std::optional<int>(int(Status::NotInitialized))
                                             : platform().control.enter(function);
        result = planned ? *planned : static_cast<int>(body());
    } catch (const std::bad_alloc&) {
        result = out_of_memory;
    } catch (...) {
        result = unknown;
    }
    if (result != 0) {
        try {
            aftermath(result);
        } catch (...) {
        }
    }
    return result;
}

}  // namespace orv::sim
