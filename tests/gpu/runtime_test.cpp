// The GPU runtime as fresh processes see it: start-up under each failing platform call, two
// devices, and device selection. Every suite here runs in a process of its own (its
// environment sets the simulated machine and the log file).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/gpu/execution_support.h"
#include "tests/gpu/gpu_support.h"

namespace {

using gpu_test::CallCounts;
using gpu_test::intProperty;
using gpu_test::logGained;
using gpu_test::stringProperty;

auto runtimeQuery(int32_t property) {
    return [property](void* v, size_t* s) { return orvGetRuntimeProperty(property, v, s); };
}

auto deviceQuery(int32_t device, int32_t property) {
    return [=](void* v, size_t* s) { return orvGetDeviceProperty(device, property, v, s); };
}

const char* const kStartCalls[] = {
    "cuInit",      "nvmlInit_v2",   "cudaGetDeviceCount", "cudaGetDeviceProperties_v2",
    "cuDeviceGet", "cuCtxCreate_v2"};

// A start-up that ends without devices: which calls it reached, what it logged. The process
// environment (see resources.cmake) makes the failure; the case is picked by name.
struct FailedStart {
    const char* name;
    std::vector<std::string> lines;
    int reached;  // how many of kStartCalls' first three were called, in order
};

class GpuDiscovery : public ::testing::TestWithParam<FailedStart> {};

TEST_P(GpuDiscovery, StartsWithoutDevices) {
    const FailedStart& c = GetParam();
    LogTail log(gpu_test::processLogFile());
    CallCounts calls{
        "cuInit",      "nvmlInit_v2",    "cudaGetDeviceCount", "cudaGetDeviceProperties_v2",
        "cuDeviceGet", "cuCtxCreate_v2", "cudaSetDevice",      "cuModuleLoad"};

    EXPECT_EQ(intProperty(runtimeQuery(OP_Size)), 0);  // builds the runtime
    for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[kStartCalls[i]], i < c.reached ? 1 : 0) << i;
    for (int i = 3; i < 6; ++i) EXPECT_EQ(calls[kStartCalls[i]], 0) << kStartCalls[i];
    std::vector<std::string> expected;
    for (const std::string& body : c.lines) expected.push_back(gpuLogLine("erro", body));
    EXPECT_TRUE(logGained(log, expected));

    // The runtime answers; nothing that needs a device does.
    EXPECT_EQ(stringProperty(runtimeQuery(OP_Name)), "cuda");
    size_t size = 0;
    for (int32_t device : {0, 1, -1})
        EXPECT_EQ(orvGetDeviceProperty(device, OP_Type, nullptr, &size), ORV_InvalidDevice);
    EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, gpu_test::vectorShape(4)), ORV_InvalidDevice);
    const std::string module = gpu_test::modulePath("saxpy");
    EXPECT_EQ(orvCreateLibraryFromFile(0, module.c_str()), ORV_InvalidDevice);
    EXPECT_EQ(calls["cudaSetDevice"], 0);
    EXPECT_EQ(calls["cuModuleLoad"], 0);
    // Discovery does not run again.
    EXPECT_EQ(intProperty(runtimeQuery(OP_Size)), 0);
    EXPECT_EQ(calls["cuInit"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Start, GpuDiscovery,
    ::testing::Values(
        // ORV_SIM_FAIL=cuInit:999
        FailedStart{"CuInitFails", {"CU error: unknown error"}, 1},
        // ORV_SIM_FAIL=cuInit:21: a code the driver has no text for
        FailedStart{"CuInitFailsWithoutText", {"CU error: unknown error 21"}, 1},
        // ORV_SIM_FAIL=cuInit:999,cuGetErrorString:1: the text itself cannot be had
        FailedStart{"CuInitFailsTextFails", {"CU error: unknown error 999"}, 1},
        // ORV_SIM_DEVICES=0: the driver finds no device
        FailedStart{"NoDeviceForDriver", {"CU error: no CUDA-capable device was found"}, 1},
        // ORV_SIM_FAIL=nvmlInit_v2:9: NVML failures are not logged
        FailedStart{"NvmlInitFails", {}, 2},
        // ORV_SIM_FAIL=cudaGetDeviceCount:3
        FailedStart{"DeviceCountFails", {"CUDA error: the platform is not initialized"}, 3},
        // ORV_SIM_DEVICES=0|ORV_SIM_EMPTY_OK=1: a count of zero
        FailedStart{"ZeroDevices", {"No CUDA devices found."}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ORV_SIM_FAIL=cudaGetDeviceProperties_v2:999,cuCtxCreate_v2:999: the device is registered all
// the same, and its record reads as zeros, not as whatever memory held.
TEST(GpuDiscoveryQueries, FailedDeviceQueriesStillRegisterTheDevice) {
    LogTail log(gpu_test::processLogFile());
    EXPECT_EQ(intProperty(runtimeQuery(OP_Size)), 1);
    EXPECT_EQ(orv_sim_calls("cudaGetDeviceProperties_v2"), 1);
    EXPECT_EQ(orv_sim_calls("cuCtxCreate_v2"), 1);
    EXPECT_TRUE(logGained(log, {}));  // the results are not looked at
    EXPECT_EQ(stringProperty(deviceQuery(0, OP_Name)), "");
    EXPECT_EQ(stringProperty(deviceQuery(0, OP_Architecture)), "sm_0");
    for (int32_t p : {OP_Size, OP_MajorVersion, OP_GlobalMemorySize, OP_SIMDSize,
                      OP_CoreRegisterSize, OP_CoreClockRate})
        EXPECT_EQ(intProperty(deviceQuery(0, p)), 0) << orvGetPropName(p);
}

// Default machine, nothing called before the first test.
TEST(GpuStartup, PathQueryBuildsNothing) {
    int64_t untouched = 77;
    size_t size = 3;
    EXPECT_EQ(orvGetDevicePropertyFromPath(nullptr, -5, nullptr, nullptr), ORV_Success);
    EXPECT_EQ(orvGetDevicePropertyFromPath("/no/such/device", OP_Name, &untouched, &size),
              ORV_Success);
    EXPECT_EQ(untouched, 77);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(orv_sim_calls("cuInit"), 0);
}

TEST(GpuStartup, ConcurrentFirstCallsBuildOneRuntime) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::vector<int64_t> sizes(8, -1);
    for (size_t t = 0; t < sizes.size(); ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < static_cast<int>(sizes.size())) std::this_thread::yield();
            size_t size = 8;
            orvGetRuntimeProperty(OP_Size, &sizes[t], &size);
        });
    for (std::thread& t : threads) t.join();
    for (int64_t s : sizes) EXPECT_EQ(s, 1);
    EXPECT_EQ(orv_sim_calls("cuInit"), 1);
    EXPECT_EQ(orv_sim_calls("cudaGetDeviceCount"), 1);
    EXPECT_EQ(orv_sim_calls("cuCtxCreate_v2"), 1);
}

// ORV_SIM_DEVICES=2, the second named apart. Tests that select devices first make the calling
// thread's current device known, as an earlier test may have left it anywhere.
class GpuTwoDevices : public ::testing::Test {
protected:
    static int32_t select(int32_t device) {
        size_t size = 0;
        return orvGetDeviceProperty(device, OP_Type, nullptr, &size);
    }
};

// Must run first in its process: the first identifiers are the devices.
TEST_F(GpuTwoDevices, DevicesAreTheFirstIdentifiers) {
    EXPECT_EQ(intProperty(runtimeQuery(OP_Size)), 2);
    EXPECT_EQ(stringProperty(deviceQuery(0, OP_Name)), "ORV Simulated GPU");
    EXPECT_EQ(stringProperty(deviceQuery(1, OP_Name)), "Second GPU");
    EXPECT_EQ(select(2), ORV_InvalidDevice);
    EXPECT_EQ(orvCreateBuffer(1, nullptr, 0, gpu_test::vectorShape(16)), 2);
    const std::string module = gpu_test::modulePath("saxpy");
    EXPECT_EQ(orvCreateLibraryFromFile(1, module.c_str()), 3);
    EXPECT_EQ(orvGetKernel(3, "saxpy"), 4);
    // Identifiers of other objects are not devices.
    EXPECT_EQ(select(3), ORV_InvalidDevice);
    EXPECT_EQ(orvCreateBuffer(2, nullptr, 0, gpu_test::vectorShape(16)), ORV_InvalidDevice);
    EXPECT_EQ(orvCreateLibraryFromFile(4, module.c_str()), ORV_InvalidDevice);
    EXPECT_EQ(orvReleaseBuffer(2), ORV_Success);
}

TEST_F(GpuTwoDevices, SelectionSkipsTheCurrentDevice) {
    ASSERT_EQ(select(0), ORV_Success);
    struct Step {
        int32_t device;
        int32_t status;
        long long setDeviceCalls;
    };
    const Step steps[] = {
        {1, ORV_Success, 1},       {1, ORV_Success, 0}, {0, ORV_Success, 1},
        {1, ORV_Success, 1},       {1, ORV_Success, 0}, {-1, ORV_InvalidDevice, 0},
        {2, ORV_InvalidDevice, 0}, {1, ORV_Success, 0}, {0, ORV_Success, 1},
        {0, ORV_Success, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        CallCounts calls{"cudaSetDevice"};
        EXPECT_EQ(select(steps[i].device), steps[i].status) << "step " << i;
        EXPECT_EQ(calls["cudaSetDevice"], steps[i].setDeviceCalls) << "step " << i;
    }
    // Library creation selects too; buffer creation only checks the device object.
    const std::string module = gpu_test::modulePath("saxpy");
    CallCounts calls{"cudaSetDevice"};
    const int32_t library = orvCreateLibraryFromFile(1, module.c_str());
    EXPECT_GE(library, 0);
    EXPECT_EQ(calls["cudaSetDevice"], 1);
    EXPECT_EQ(select(1), ORV_Success);
    EXPECT_EQ(calls["cudaSetDevice"], 1);
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, gpu_test::vectorShape(16));
    EXPECT_GE(buffer, 0);
    EXPECT_EQ(calls["cudaSetDevice"], 1);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// The current device is the calling thread's: a thread that never selected device 1 selects it
// on its first query, whatever another thread selected.
TEST_F(GpuTwoDevices, EachThreadSelectsForItself) {
    ASSERT_EQ(select(1), ORV_Success);
    CallCounts calls{"cudaSetDevice"};
    long long first = -1, second = -1;
    std::thread([&] {
        CallCounts mine{"cudaSetDevice"};
        EXPECT_EQ(select(1), ORV_Success);
        first = mine["cudaSetDevice"];
        EXPECT_EQ(select(1), ORV_Success);
        second = mine["cudaSetDevice"];
    }).join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(select(1), ORV_Success);  // this thread's choice still stands
    EXPECT_EQ(calls["cudaSetDevice"], 1);
}

TEST_F(GpuTwoDevices, FailedSelectionKeepsTheCurrentDevice) {
    ASSERT_EQ(select(0), ORV_Success);
    LogTail log(gpu_test::processLogFile());
    CallCounts calls{"cudaSetDevice", "cuDeviceGet", "cuModuleLoad"};
    ASSERT_EQ(orv_sim_fail("cudaSetDevice", 1, 2, cudaErrorInvalidDevice), 0);
    EXPECT_EQ(select(1), ORV_InvalidDevice);
    EXPECT_EQ(calls["cuDeviceGet"], 0);  // nothing after the failed selection
    const std::string module = gpu_test::modulePath("saxpy");
    EXPECT_EQ(orvCreateLibraryFromFile(1, module.c_str()), ORV_InvalidDevice);
    EXPECT_EQ(calls["cuModuleLoad"], 0);
    EXPECT_TRUE(logGained(log, {gpuLogLine("erro", "Failed to set CUDA device 1"),
                                gpuLogLine("erro", "Failed to set CUDA device 1")}));
    EXPECT_EQ(calls["cudaSetDevice"], 2);
    EXPECT_EQ(select(0), ORV_Success);  // still current: no call
    EXPECT_EQ(calls["cudaSetDevice"], 2);
    EXPECT_EQ(select(1), ORV_Success);  // the next selection works
    EXPECT_EQ(calls["cudaSetDevice"], 3);
}

// ORV_SIM_DEVICES=2, first in its process: the thread that builds the runtime is left with no
// device's context current, like any other thread, so work it makes before it selects a device
// goes where a fresh thread's would.
TEST(GpuBuildingThread, KeepsNoDeviceContextCurrent) {
    ASSERT_EQ(intProperty(runtimeQuery(OP_Size)), 2);  // builds the runtime on this thread
    CUevent event = nullptr;
    EXPECT_EQ(cuEventCreate(&event, CU_EVENT_DEFAULT), CUDA_ERROR_INVALID_CONTEXT);
    // The stream goes to the runtime's default device, 0, where the schedule and its kernel are.
    const int32_t stream = orvCreateStream(0);
    ASSERT_GE(stream, 0);
    const int32_t schedule = orvCreateSchedule(0, 0);
    gpu_test::Saxpy saxpy(256);
    saxpy.add(schedule);
    EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
    saxpy.apply();
    saxpy.expectResult();
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

}  // namespace
