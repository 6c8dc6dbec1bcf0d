// The exported NVML functions over the core: the devices' memory use and utilisation.
#include "nvml.h"
#include "platform.h"

namespace sim = orv::sim;
using sim::Function;

namespace {

// Fills both the memory exhaustion and the unknown failure slot with NVML_ERROR_UNKNOWN, so
// callers cannot tell the two apart.
template <class Body>
nvmlReturn_t nvml(Function function, Body&& body) {
    return static_cast<nvmlReturn_t>(
        sim::call(function, std::forward<Body>(body), NVML_ERROR_UNKNOWN, NVML_ERROR_UNKNOWN));
}

// An NVML handle is the address of the simulated device it names.
sim::Device* device_of(nvmlDevice_t handle) {
    // The handle is compared but never followed, so a foreign pointer ends in nullptr instead of a
    // bad read.
    for (const auto& device : sim::platform().devices)
        if (reinterpret_cast<nvmlDevice_t>(device.get()) == handle) return device.get();
    return nullptr;
}

}  // namespace

extern "C" {

nvmlReturn_t nvmlInit_v2(void) {
    return nvml(Function::nvmlInit_v2, [] {
        // Separate from the driver's flag: NVML calls work without cuInit, and this call does not
        // make the driver ready.
        sim::platform().nvml_ready = true;
        return NVML_SUCCESS;
    });
}

nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int index, nvmlDevice_t* device) {
    return nvml(Function::nvmlDeviceGetHandleByIndex_v2, [&] {
        if (!sim::platform().nvml_ready) return NVML_ERROR_UNINITIALIZED;
        sim::Device* found = sim::platform().device(index);
        if (!device || !found) return NVML_ERROR_INVALID_ARGUMENT;
        *device = reinterpret_cast<nvmlDevice_t>(found);
        return NVML_SUCCESS;
    });
}

nvmlReturn_t nvmlDeviceGetUtilizationRates(nvmlDevice_t device, nvmlUtilization_t* utilization) {
    return nvml(Function::nvmlDeviceGetUtilizationRates, [&] {
        if (!sim::platform().nvml_ready) return NVML_ERROR_UNINITIALIZED;
        sim::Device* found = device_of(device);
        // The rates reported below come from the device's configuration; they are not measured
        // from queued work.
        if (!found || !utilization) return NVML_ERROR_INVALID_ARGUMENT;
        *utilization = {found->config().gpu_utilization, found->config().memory_utilization};
        return NVML_SUCCESS;
    });
}

nvmlReturn_t nvmlDeviceGetMemoryInfo(nvmlDevice_t device, nvmlMemory_t* memory) {
    return nvml(Function::nvmlDeviceGetMemoryInfo, [&] {
        if (!sim::platform().nvml_ready) return NVML_ERROR_UNINITIALIZED;
        sim::Device* found = device_of(device);
        if (!found || !memory) return NVML_ERROR_INVALID_ARGUMENT;
        unsigned long long total = found->properties().totalGlobalMem;
        // Usage is asked for by device index, and the free amount is derived from it: a total of
        // 1000 with 300 used reports 700 free.
        unsigned long long used = sim::platform().memory.used(found->index());
        *memory = {total, total - used, used};
        return NVML_SUCCESS;
    });
}
}
