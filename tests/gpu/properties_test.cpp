// Runtime and device properties of the GPU backend: every property through the output rule,
// the platform calls each query makes, and each of those calls failing once.
//
// The process runs on two simulated devices set apart by their environment (resources.cmake):
// device 0 has the default properties, device 1 its own; the runtime reports version 12085.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/gpu/gpu_support.h"

namespace {

using gpu_test::CallCounts;
using gpu_test::logGained;

constexpr int32_t kRuntime = -100;  // stands for the runtime in the tables below

int32_t query(int32_t target, int32_t property, void* value, size_t* size) {
    return target == kRuntime ? orvGetRuntimeProperty(property, value, size)
                              : orvGetDeviceProperty(target, property, value, size);
}

using Keys = std::vector<int64_t>;
using Value = std::variant<int64_t, std::string, Keys>;

// The bytes a value occupies when handed out, as the output rule writes them.
std::vector<unsigned char> encoded(const Value& v) {
    std::vector<unsigned char> out;
    auto append = [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        out.insert(out.end(), b, b + n);
    };
    if (auto* i = std::get_if<int64_t>(&v)) append(i, 8);
    if (auto* s = std::get_if<std::string>(&v)) append(s->c_str(), s->size() + 1);
    if (auto* k = std::get_if<Keys>(&v)) append(k->data(), k->size() * 8);
    return out;
}

struct PropertyCase {
    int32_t target;
    int32_t property;
    Value expected;
};

std::string caseName(const PropertyCase& c) {
    return (c.target == kRuntime ? std::string("Runtime") : "Device" + std::to_string(c.target)) +
           "_" + orvGetPropName(c.property);
}

const Keys kRuntimeKeys{OP_Name,         OP_Type,         OP_Vendor, OP_Version,
                        OP_MajorVersion, OP_MinorVersion, OP_Size};
const Keys kDeviceKeys{OP_Name,
                       OP_Type,
                       OP_Architecture,
                       OP_MajorVersion,
                       OP_MinorVersion,
                       OP_Size,
                       OP_GlobalMemorySize,
                       OP_CoreMemorySize,
                       OP_CoreRegisterSize,
                       OP_SIMDSize,
                       OP_CoreUtilization,
                       OP_MemoryUtilization};

const PropertyCase kProperties[] = {
    {kRuntime, OP_Name, std::string("cuda")},
    {kRuntime, OP_Type, std::string("gpu")},
    {kRuntime, OP_Size, int64_t{2}},
    {kRuntime, OP_Keys, kRuntimeKeys},
    {kRuntime, OP_Vendor, std::string("NVIDIA")},
    {kRuntime, OP_Version, std::string("12.8.5")},
    {kRuntime, OP_MajorVersion, int64_t{12}},
    {kRuntime, OP_MinorVersion, int64_t{8}},
    // Device 0: the simulator's defaults.
    {0, OP_Name, std::string("ORV Simulated GPU")},
    {0, OP_Type, std::string("gpu")},
    {0, OP_Size, int64_t{28}},
    {0, OP_Keys, kDeviceKeys},
    {0, OP_Architecture, std::string("sm_86")},
    {0, OP_MajorVersion, int64_t{8}},
    {0, OP_MinorVersion, int64_t{6}},
    {0, OP_GlobalMemorySize, int64_t{8} << 20},
    {0, OP_CoreMemorySize, int64_t{99} << 10},
    {0, OP_CoreRegisterSize, int64_t{65536}},
    {0, OP_SIMDSize, int64_t{32}},
    {0, OP_CoreClockRate, int64_t{1500000}},
    {0, OP_MemoryClockRate, int64_t{7000000}},
    {0, OP_MemoryBusWidth, int64_t{256}},
    {0, OP_CoreUtilization, int64_t{57}},
    {0, OP_MemoryUtilization, int64_t{0}},
    // Device 1: its own properties; the NVML figures are asked for by its own index.
    {1, OP_Name, std::string("Wide GPU")},
    {1, OP_Type, std::string("gpu")},
    {1, OP_Size, int64_t{84}},
    {1, OP_Keys, kDeviceKeys},
    {1, OP_Architecture, std::string("sm_120")},
    {1, OP_MajorVersion, int64_t{12}},
    {1, OP_MinorVersion, int64_t{0}},
    {1, OP_GlobalMemorySize, int64_t{16} << 20},
    {1, OP_CoreMemorySize, int64_t{227} << 10},
    {1, OP_CoreRegisterSize, int64_t{32768}},
    {1, OP_SIMDSize, int64_t{64}},
    {1, OP_CoreClockRate, int64_t{2100000}},
    {1, OP_MemoryClockRate, int64_t{9500000}},
    {1, OP_MemoryBusWidth, int64_t{384}},
    {1, OP_CoreUtilization, int64_t{3}},
    {1, OP_MemoryUtilization, int64_t{0}},
};

class GpuPropertyOutput : public ::testing::TestWithParam<PropertyCase> {};

// Every property by every path of the output rule: full read, size query, a buffer one byte
// short, a larger buffer, a value without a size word, and neither.
TEST_P(GpuPropertyOutput, FollowsTheOutputRule) {
    const PropertyCase& c = GetParam();
    const std::vector<unsigned char> want = encoded(c.expected);
    const size_t needed = want.size();

    size_t size = 0;
    ASSERT_EQ(query(c.target, c.property, nullptr, &size), ORV_Success);
    EXPECT_EQ(size, needed);

    std::vector<unsigned char> buffer(needed + 8, 0xAB);
    size = needed - 1;
    EXPECT_EQ(query(c.target, c.property, buffer.data(), &size), ORV_InvalidArgValue);
    EXPECT_EQ(size, needed - 1);
    EXPECT_EQ(buffer, std::vector<unsigned char>(needed + 8, 0xAB));

    size = buffer.size();
    ASSERT_EQ(query(c.target, c.property, buffer.data(), &size), ORV_Success);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + needed), want);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + needed, buffer.end()),
              std::vector<unsigned char>(8, 0xAB));

    std::vector<unsigned char> exact(needed, 0xCD);
    size = needed;
    EXPECT_EQ(query(c.target, c.property, exact.data(), &size), ORV_Success);
    EXPECT_EQ(exact, want);

    std::vector<unsigned char> untouched(needed, 0xEF);
    EXPECT_EQ(query(c.target, c.property, untouched.data(), nullptr), ORV_InvalidArgSize);
    EXPECT_EQ(untouched, std::vector<unsigned char>(needed, 0xEF));
    EXPECT_EQ(query(c.target, c.property, nullptr, nullptr), ORV_Success);
}

INSTANTIATE_TEST_SUITE_P(Every, GpuPropertyOutput, ::testing::ValuesIn(kProperties),
                         [](const auto& info) { return caseName(info.param); });

class GpuProperties : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(gpu_test::processLogFile().empty()); }
    LogTail log_{gpu_test::processLogFile()};
};

// Only the runtime properties listed are answered; the version is asked for every time.
TEST_F(GpuProperties, UnknownPropertiesAreRefused) {
    const int32_t runtimeUnknown[] = {
        -1, OP_Value, OP_Architecture, OP_ID, OP_SIMDSize, ORV_PROPERTY_CNT, 1000};
    const int32_t deviceUnknown[] = {-1,         OP_Description,        OP_Value,         OP_Vendor,
                                     OP_Version, OP_MaxThreadsPerBlock, ORV_PROPERTY_CNT, 1000};
    for (int32_t p : runtimeUnknown) {
        CallCounts calls{"cudaRuntimeGetVersion"};
        size_t size = 5;
        EXPECT_EQ(orvGetRuntimeProperty(p, nullptr, &size), ORV_InvalidProperty) << p;
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(calls["cudaRuntimeGetVersion"], 1) << p;
    }
    // The device is selected and its handle fetched before the property is looked at.
    for (int32_t p : deviceUnknown) {
        CallCounts calls{"cuDeviceGet"};
        size_t size = 5;
        EXPECT_EQ(orvGetDeviceProperty(0, p, nullptr, &size), ORV_InvalidProperty) << p;
        EXPECT_EQ(orvGetDeviceProperty(-1, p, nullptr, &size), ORV_InvalidDevice) << p;
        EXPECT_EQ(orvGetDeviceProperty(2, p, nullptr, &size), ORV_InvalidDevice) << p;
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(calls["cuDeviceGet"], 1) << p;
    }
    EXPECT_TRUE(logGained(log_, {}));
}

// Which platform calls each device property makes, beyond the selection and cuDeviceGet.
TEST_F(GpuProperties, EachQueryMakesItsOwnCalls) {
    const char* const names[] = {"cuDeviceGet", "cuDeviceGetAttribute",
                                 "nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetUtilizationRates",
                                 "nvmlDeviceGetMemoryInfo"};
    struct Expect {
        int32_t property;
        long long calls[5];
    };
    const Expect table[] = {
        {OP_Name, {1, 0, 0, 0, 0}},
        {OP_Keys, {1, 0, 0, 0, 0}},
        {OP_GlobalMemorySize, {1, 0, 0, 0, 0}},
        {OP_CoreMemorySize, {1, 1, 0, 0, 0}},
        {OP_CoreUtilization, {1, 0, 1, 1, 0}},
        {OP_MemoryUtilization, {1, 0, 1, 0, 1}},
    };
    for (const Expect& e : table) {
        CallCounts calls{names[0], names[1], names[2], names[3], names[4]};
        size_t size = 0;
        EXPECT_EQ(orvGetDeviceProperty(1, e.property, nullptr, &size), ORV_Success);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(calls[names[i]], e.calls[i]) << orvGetPropName(e.property) << " " << names[i];
    }
}

// Memory in use, as NVML reports it for the device the allocation went to, in whole percent.
TEST_F(GpuProperties, MemoryUtilizationFollowsAllocations) {
    int32_t buffer = -1;
    // A thread of its own, so that device 0 is certainly the one this thread allocates on.
    std::thread([&] {
        size_t size = 0;
        ASSERT_EQ(orvGetDeviceProperty(0, OP_Type, nullptr, &size), ORV_Success);
        buffer = orvCreateBuffer(0, nullptr, 0, gpu_test::vectorShape(3 << 20, ORV_DataType_U8));
    }).join();
    ASSERT_GE(buffer, 0);
    auto utilization = [](int32_t device) {
        return gpu_test::intProperty([device](void* v, size_t* s) {
            return orvGetDeviceProperty(device, OP_MemoryUtilization, v, s);
        });
    };
    EXPECT_EQ(utilization(0), 37);  // 3 MiB of 8 MiB, cut toward zero
    EXPECT_EQ(utilization(1), 0);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    EXPECT_EQ(utilization(0), 0);
}

// Each platform call of the two queries failing once: the status, the line (none for NVML),
// nothing written, and the same query answering right afterwards.
struct FailingCall {
    const char* function;
    int32_t target;
    int32_t property;
    int32_t status;
    const char* line;  // null: nothing logged
};

class GpuPropertyFailures : public ::testing::TestWithParam<FailingCall> {};

TEST_P(GpuPropertyFailures, FailOnceThenAnswer) {
    const FailingCall& c = GetParam();
    LogTail log(gpu_test::processLogFile());
    size_t size = 0;
    ASSERT_EQ(query(c.target, c.property, nullptr, &size), ORV_Success);
    const size_t needed = size;
    ASSERT_EQ(orv_sim_fail(c.function, 1, 1, 999), 0);
    CallCounts calls{c.function};
    std::vector<unsigned char> buffer(needed, 0x5A);
    size = needed;
    EXPECT_EQ(query(c.target, c.property, buffer.data(), &size), c.status);
    EXPECT_EQ(calls[c.function], 1);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(buffer, std::vector<unsigned char>(needed, 0x5A));
    std::vector<std::string> expected;
    if (c.line) expected.push_back(gpuLogLine("erro", c.line));
    EXPECT_TRUE(logGained(log, expected));
    EXPECT_EQ(query(c.target, c.property, buffer.data(), &size), ORV_Success);
    EXPECT_EQ(size, needed);
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, GpuPropertyFailures,
    ::testing::Values(
        FailingCall{"cudaRuntimeGetVersion", kRuntime, OP_Name, ORV_InvalidRuntime,
                    "CUDA error: unknown error"},
        FailingCall{"cudaRuntimeGetVersion", kRuntime, OP_Size, ORV_InvalidRuntime,
                    "CUDA error: unknown error"},
        FailingCall{"cudaRuntimeGetVersion", kRuntime, OP_Keys, ORV_InvalidRuntime,
                    "CUDA error: unknown error"},
        FailingCall{"cuDeviceGet", 0, OP_Type, ORV_InvalidDevice, "CU error: unknown error"},
        FailingCall{"cuDeviceGet", 1, OP_Keys, ORV_InvalidDevice, "CU error: unknown error"},
        FailingCall{"cuDeviceGetAttribute", 0, OP_CoreMemorySize, ORV_InvalidDevice,
                    "CU error: unknown error"},
        FailingCall{"nvmlDeviceGetHandleByIndex_v2", 0, OP_CoreUtilization, ORV_InvalidDevice,
                    nullptr},
        FailingCall{"nvmlDeviceGetUtilizationRates", 1, OP_CoreUtilization, ORV_InvalidDevice,
                    nullptr},
        FailingCall{"nvmlDeviceGetHandleByIndex_v2", 1, OP_MemoryUtilization, ORV_InvalidDevice,
                    nullptr},
        FailingCall{"nvmlDeviceGetMemoryInfo", 0, OP_MemoryUtilization, ORV_InvalidDevice,
                    nullptr}),
    [](const auto& info) {
        return std::string(info.param.function) + "_" +
               caseName({info.param.target, info.param.property, {}});
    });

// A failing selection: device 1 asked for while device 0 is current.
TEST_F(GpuProperties, FailedSelectionWritesNothing) {
    size_t size = 0;
    ASSERT_EQ(orvGetDeviceProperty(0, OP_Type, nullptr, &size), ORV_Success);
    ASSERT_EQ(orv_sim_fail("cudaSetDevice", 1, 1, cudaErrorInvalidDevice), 0);
    int64_t value = 11;
    size = 8;
    EXPECT_EQ(orvGetDeviceProperty(1, OP_Size, &value, &size), ORV_InvalidDevice);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(size, 8u);
    EXPECT_TRUE(logGained(log_, {gpuLogLine("erro", "Failed to set CUDA device 1")}));
    EXPECT_EQ(orvGetDeviceProperty(1, OP_Size, &value, &size), ORV_Success);
    EXPECT_EQ(value, 84);
}

}  // namespace
