/*
 * Builds the single simulated machine on first use and answers which device, context or stream a
 * call means. Each thread has its own state, from which runtime_device picks the device and binds
 * a context if there is none.
 */
#include "platform.h"

#include <pthread.h>

#include <cstdlib>

namespace orv::sim {

namespace {

std::atomic<bool> g_forked{false};

// Whether each function, numbered as in functions.def, goes on working in a forked child.
constexpr bool kSurvivesFork[] = {
#define ORV_SIM_FUNCTION(library, name)                                                      \
    std::string_view(#library) == "nvml" || std::string_view(#name) == "cuGetErrorString" || \
        std::string_view(#name) == "cudaGetErrorString",
#include "functions.def"
#undef ORV_SIM_FUNCTION
};

}  // namespace

bool forked_away(Function function) noexcept {
    return g_forked.load(std::memory_order_relaxed) && !kSurvivesFork[static_cast<int>(function)];
}

// Each Device keeps a reference to its entry in config.devices, so that vector must never change.
// The fork handler is registered here, so a child forked before the platform exists is not marked
// and can build its own.
Platform::Platform()
    : config(read_config()), control(config.failures.c_str()), memory(config.devices.size()) {
    pthread_atfork(nullptr, nullptr, [] { g_forked.store(true, std::memory_order_relaxed); });
    for (std::size_t i = 0; i < config.devices.size(); ++i)
        devices.push_back(std::make_unique<Device>(int(i), config.devices[i]));
}

Device* Platform::device(long long ordinal) const {
    if (ordinal < 0 || ordinal >= static_cast<long long>(devices.size())) return nullptr;
    return devices[std::size_t(ordinal)].get();
}

Context* Platform::create_context(Device& device) {
    std::lock_guard lock(contexts_mutex_);
    contexts_.push_back(std::make_unique<Context>(Context{&device}));
    return contexts_.back().get();
}

Platform& platform() {
    static Platform* const instance = new Platform();
    return *instance;
}

ThreadState& thread_state() {
    thread_local ThreadState state;
    return state;
}

Device* runtime_device() {
    ThreadState& state = thread_state();
    // A current context decides the device; the thread's device number counts only without one.
    if (state.context) return state.context->device;
    Device* device = platform().device(state.device);
    if (device) state.context = device->primary();
    return device;
}

std::shared_ptr<Stream> find_stream(const void* handle, Device& device) {
    // The device matters only for the null handle; other handles are looked up across the whole
    // platform.
    if (!handle) return device.legacy_stream();
    return platform().streams.find(handle);
}

}  // namespace orv::sim
