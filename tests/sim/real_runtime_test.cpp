// The GPU backend over the platform's own CUDA 12 runtime, above the simulated driver and
// NVML: that runtime finds no driver it accepts and answers cudaGetDeviceCount with
// cudaErrorInsufficientDriver, so the backend starts with no devices and says why, once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orv/orv.h"

namespace {

std::vector<std::string> lines_of(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The file the process loaded under a soname.
std::filesystem::path loaded_file(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return {};
    link_map* map = nullptr;
    std::filesystem::path path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
    dlclose(handle);
    return std::filesystem::weakly_canonical(path);
}

TEST(RealRuntime, AnInsufficientDriverLeavesNoDevices) {
    const char* log = std::getenv("ORVANE_LOG_FILE");
    ASSERT_NE(log, nullptr);
    std::remove(log);

    void* plugin = dlopen(ORV_GPU_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    EXPECT_EQ(loaded_file("libcudart.so.12"), std::filesystem::weakly_canonical(ORV_REAL_CUDART))
        << "the backend does not run over the platform's runtime";
    auto runtime_property =
        reinterpret_cast<orvGetRuntimeProperty_fn>(dlsym(plugin, "orvGetRuntimeProperty"));
    auto device_property =
        reinterpret_cast<orvGetDeviceProperty_fn>(dlsym(plugin, "orvGetDeviceProperty"));
    ASSERT_NE(runtime_property, nullptr);
    ASSERT_NE(device_property, nullptr);

    int64_t devices = -1;
    size_t size = sizeof devices;
    EXPECT_EQ(runtime_property(OP_Size, &devices, &size), ORV_Success);
    EXPECT_EQ(devices, 0);
    char name[256] = {};
    size = sizeof name;
    EXPECT_EQ(device_property(0, OP_Name, name, &size), ORV_InvalidDevice);

    std::vector<std::string> errors;
    for (const std::string& line : lines_of(log))
        if (line.find("CUDA error: ") != std::string::npos) errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u) << "one line for the failed device count";
    EXPECT_NE(
        errors[0].find("CUDA error: CUDA driver version is insufficient for CUDA runtime version"),
        std::string::npos)
        << errors[0];
}

}  // namespace
