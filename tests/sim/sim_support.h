#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cuda.h"
#include "cuda_runtime_api.h"
#include "orv_sim/control.h"

// Module paths come from the build: the sample modules and this suite's fixtures.
inline std::string sample_module(const char* name) {
    return std::string(ORV_SIM_KERNEL_DIR) + "/" + name + ".so";
}
inline std::string fixture_module(const char* name) {
    return std::string(ORV_SIM_FIXTURE_DIR) + "/" + name + ".so";
}

inline std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every test starts with an initialised driver, device 0 current, and no failure plans.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        orv_sim_reset();
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    }
    void TearDown() override { orv_sim_reset(); }

    static CUfunction load_kernel(const std::string& path, const char* name) {
        CUmodule module = nullptr;
        CUfunction function = nullptr;
        EXPECT_EQ(cuModuleLoad(&module, path.c_str()), CUDA_SUCCESS) << path;
        EXPECT_EQ(cuModuleGetFunction(&function, module, name), CUDA_SUCCESS) << name;
        return function;
    }
};

// Launches one kernel with the given values as its parameters.
template <class... Args>
CUresult launch(CUfunction f, unsigned grid, unsigned block, CUstream stream, Args... args) {
    std::array<void*, sizeof...(Args)> params{static_cast<void*>(&args)...};
    return cuLaunchKernel(f, grid, 1, 1, block, 1, 1, 0, stream, params.data(), nullptr);
}

// A host flag that gated kernels wait for; destroying it sets it, so a failed test does not
// leave a kernel waiting.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }
    void open() { __atomic_store_n(&flag_, 1, __ATOMIC_RELEASE); }
    int* flag() { return &flag_; }

private:
    int flag_ = 0;
};

// What a gated kernel saw: 0 while it still waits, 1 once the gate opened, -1 when it gave up.
inline int seen(const int* cell) { return __atomic_load_n(cell, __ATOMIC_ACQUIRE); }
