#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cuda_runtime_api.h"

namespace orv::sim {

// What one simulated device is, as the environment describes it (README.md lists the
// variables and their defaults).
struct DeviceConfig {
    cudaDeviceProp properties;
    unsigned gpu_utilization;
    unsigned memory_utilization;
};

struct Config {
    std::vector<DeviceConfig> devices;
    int runtime_version;
    bool empty_ok;         // no devices: initialisation succeeds and reports zero devices
    std::string failures;  // ORV_SIM_FAIL
};

Config read_config();

}  // namespace orv::sim
