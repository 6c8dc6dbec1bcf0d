// Call sequences over libgpu_backend on two simulated devices, with the sample modules. At the
// end of every input NVML must report no device memory in use.
#include <nvml.h>

#include <cstdlib>

#include "plugin.h"

namespace orv::fuzz {

namespace {

constexpr int kDevices = 2;  // as ORV_SIM_DEVICES says

void checkDeviceMemory() {
    for (unsigned i = 0; i < kDevices; ++i) {
        nvmlDevice_t device;
        nvmlMemory_t memory;
        if (nvmlDeviceGetHandleByIndex_v2(i, &device) != NVML_SUCCESS ||
            nvmlDeviceGetMemoryInfo(device, &memory) != NVML_SUCCESS)
            fail("NVML cannot report the memory of device %u", i);
        if (memory.used != 0)
            fail("device %u still has %llu bytes allocated after everything was released", i,
                 memory.used);
    }
}

}  // namespace

const Plugin& plugin() {
    static const std::string dir = ORV_FUZZ_SIM_KERNELS;
    static const Plugin gpu{
        .name = "libgpu_backend",
        .kernels =
            {
                {dir + "/saxpy.so",
                 "saxpy",
                 {Param::Floats, Param::Floats, Param::Scalar, Param::Scalar},
                 3},
                {dir + "/block_reduce.so",
                 "block_reduce",
                 {Param::Floats, Param::Floats, Param::Scalar},
                 2,
                 1},
                // Waits for the host to set a flag: bound, never run.
                {dir + "/wait_flag.so", "wait_flag", {}, -1, -1, false},
            },
        .releasesLibraries = false,
        .streamsAreObjects = true,
        .refusesLargeLaunches = true,
        .callerMemoryOnDevice = true,
        .maxBlocks = 4096,
        .maxBlockX = 1024,
        .checkIdle = checkDeviceMemory,
    };
    return gpu;
}

}  // namespace orv::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Small devices, so that allocations also fail for want of device memory.
    setenv("ORV_SIM_DEVICES", "2", 1);
    setenv("ORV_SIM_MEMORY", "64M", 1);
    if (nvmlInit_v2() != NVML_SUCCESS) orv::fuzz::fail("NVML does not start");
    orv::fuzz::startDriver(orv::fuzz::kDevices);
    return 0;
}
