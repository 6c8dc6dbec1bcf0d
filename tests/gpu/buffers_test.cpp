// GPU buffers: creation under every settings combination, byte sizes, whole-buffer copies
// checked byte for byte, fills (device-side memset or a host staging copy), release and
// identifier reuse, refused identifiers, and each platform call failing once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nvml.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "tests/gpu/gpu_support.h"

namespace {

using gpu_test::CallCounts;
using gpu_test::logGained;
using gpu_test::vectorShape;
using Bytes = std::vector<unsigned char>;

orv_shape bytesShape(uint64_t count) { return vectorShape(count, ORV_DataType_U8); }

Bytes pattern(size_t n, unsigned char seed = 1) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(seed + i * 7);
    return out;
}

// The buffer's bytes; the copy must write exactly n of them.
Bytes contents(int32_t buffer, size_t n) {
    Bytes out(n + 1, 0xCC);
    EXPECT_EQ(orvCopyBuffer(buffer, out.data(), 0), ORV_Success);
    EXPECT_EQ(out.back(), 0xCC) << "copied past " << n << " bytes";
    out.pop_back();
    return out;
}

int64_t dataPointer(int32_t buffer) {
    return gpu_test::intProperty(
        [buffer](void* v, size_t* s) { return orvGetBufferProperty(buffer, OP_Value, v, s); });
}

// Device memory in use, as NVML counts it.
unsigned long long memoryInUse() {
    nvmlDevice_t device = nullptr;
    nvmlMemory_t memory{};
    EXPECT_EQ(nvmlDeviceGetHandleByIndex_v2(0, &device), NVML_SUCCESS);
    EXPECT_EQ(nvmlDeviceGetMemoryInfo(device, &memory), NVML_SUCCESS);
    return memory.used;
}

class GpuBuffers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(gpu_test::processLogFile().empty()); }
    LogTail log_{gpu_test::processLogFile()};
};

// Only the caller-memory bit (2) is looked at; the other bits change nothing.
struct SettingsCase {
    uint32_t settings;
    bool withHost;
};

class GpuBufferSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(GpuBufferSettings, CopiesRoundTrip) {
    const auto [settings, withHost] = GetParam();
    const bool callerMemory = (settings & ORV_BUFFER_CALLER_MEMORY) != 0;
    constexpr size_t n = 96;
    const Bytes initial = pattern(n, 3);
    // With the caller-memory bit the buffer uses the pointer as its data: here device memory
    // of the caller's, which the buffer's release then frees.
    void* callerData = nullptr;
    if (callerMemory && withHost) {
        ASSERT_EQ(cudaMalloc(&callerData, n), cudaSuccess);
    }
    if (callerData) {
        ASSERT_EQ(cudaMemcpy(callerData, initial.data(), n, cudaMemcpyHostToDevice), cudaSuccess);
    }
    Bytes hostData = initial;
    void* host = callerMemory ? callerData : (withHost ? hostData.data() : nullptr);

    CallCounts calls{"cudaMalloc", "cudaMemcpy", "cudaSetDevice", "cudaFree"};
    const int32_t buffer = orvCreateBuffer(0, host, settings, bytesShape(n));
    ASSERT_GE(buffer, 0);
    EXPECT_EQ(calls["cudaMalloc"], callerMemory ? 0 : 1);
    EXPECT_EQ(calls["cudaMemcpy"], !callerMemory && withHost ? 1 : 0);
    EXPECT_EQ(calls["cudaSetDevice"], 0);  // checked, not selected

    const int64_t data = dataPointer(buffer);
    if (callerMemory) {
        EXPECT_EQ(data, reinterpret_cast<int64_t>(host));
    } else {
        EXPECT_NE(data, 0);
        EXPECT_NE(data, reinterpret_cast<int64_t>(hostData.data()));
    }
    if (withHost) {
        EXPECT_EQ(contents(buffer, n), initial);
    }

    if (data != 0) {
        Bytes next = pattern(n, 101);
        EXPECT_EQ(orvCopyBuffer(buffer, next.data(), ORV_COPY_TO_BUFFER), ORV_Success);
        next.assign(n, 0);  // the buffer holds its own copy, not the host memory
        EXPECT_EQ(contents(buffer, n), pattern(n, 101));
    } else {
        // A null data pointer: the copy reaches the platform, which refuses it.
        Bytes out(n, 0xCC);
        EXPECT_EQ(orvCopyBuffer(buffer, out.data(), 0), ORV_InvalidBuffer);
    }
    EXPECT_EQ(hostData, initial);  // the caller's memory is not written by a copy out

    CallCounts release{"cudaFree"};
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    EXPECT_EQ(release["cudaFree"], 1);  // also for the caller's pointer, and for null
    if (callerData) {                   // already freed
        EXPECT_NE(cudaFree(callerData), cudaSuccess);
    }
}

std::vector<SettingsCase> everySettings() {
    std::vector<SettingsCase> out;
    for (uint32_t settings : {0u, 1u, 2u, 3u, 4u, 6u, 8u, 0xFFFFFFFDu, 0xFFFFFFFFu})
        for (bool withHost : {false, true}) out.push_back({settings, withHost});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Every, GpuBufferSettings, ::testing::ValuesIn(everySettings()),
                         [](const auto& info) {
                             return "Settings" + std::to_string(info.param.settings) +
                                    (info.param.withHost ? "_Host" : "_NoHost");
                         });

// The byte size is element count x element bits / 8, the remainder dropped; a type without a
// size counts one byte per element. A copy out writes exactly that many bytes.
struct SizeCase {
    const char* name;
    orv_shape shape;
    uint64_t bytes;
};

orv_shape shapeOf(uint32_t dataType, std::initializer_list<uint64_t> extents) {
    orv_shape shape{};
    shape.dataType = dataType;
    shape.rank = static_cast<uint32_t>(extents.size());
    std::copy(extents.begin(), extents.end(), shape.extents);
    return shape;
}

class GpuBufferSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(GpuBufferSizes, ByteSizeFromTheShape) {
    const SizeCase& c = GetParam();
    LogTail log(gpu_test::processLogFile());
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, c.shape);
    ASSERT_GE(buffer, 0);
    EXPECT_TRUE(logGained(log, {gpuLogLine("info", "createBuffer: " + std::to_string(c.bytes))}));
    const Bytes in = pattern(c.bytes, 9);
    Bytes host = in;
    host.resize(c.bytes + 16, 0xA5);  // guard bytes after the buffer's size
    if (c.bytes > 0) {
        EXPECT_EQ(orvCopyBuffer(buffer, host.data(), 1), ORV_Success);
    }
    Bytes out(c.bytes + 16, 0xCC);
    EXPECT_EQ(orvCopyBuffer(buffer, out.data(), 0), ORV_Success);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.bytes), in);
    EXPECT_EQ(Bytes(out.begin() + c.bytes, out.end()), Bytes(16, 0xCC));
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GpuBufferSizes,
    ::testing::Values(
        SizeCase{"F32x1000", shapeOf(ORV_DataType_F32, {1000}), 4000},
        SizeCase{"UndefinedTypeCountsElements", shapeOf(ORV_DataType_Undefined, {7}), 7},
        SizeCase{"MaskCountsElements", shapeOf(ORV_DataType_Mask, {2, 3}), 6},
        SizeCase{"F4x3DropsTheRemainder", shapeOf(ORV_DataType_F4, {3}), 1},
        SizeCase{"U4x4", shapeOf(ORV_DataType_U4, {4}), 2},
        SizeCase{"RankZeroIsOneElement", shapeOf(ORV_DataType_F64, {}), 8},
        SizeCase{"I16x3x5", shapeOf(ORV_DataType_I16, {3, 5}), 30},
        SizeCase{"RankEight", shapeOf(ORV_DataType_U8, {2, 2, 2, 2, 2, 2, 2, 2}), 256},
        SizeCase{"ZeroExtent", shapeOf(ORV_DataType_F32, {4, 0, 9}), 0},
        SizeCase{"Block8", shapeOf(ORV_DataType_Block_8, {2}), 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Shapes whose size cannot be represented are refused before anything is logged or allocated.
TEST_F(GpuBuffers, UnrepresentableShapesAreRefused) {
    orv_shape rankNine = shapeOf(ORV_DataType_U8, {1, 1, 1, 1, 1, 1, 1, 1});
    rankNine.rank = 9;
    const orv_shape shapes[] = {
        rankNine,
        shapeOf(ORV_DataType_U8, {uint64_t{1} << 33, uint64_t{1} << 33}),  // count overflows
        shapeOf(ORV_DataType_F64, {uint64_t{1} << 61}),  // count fits, bytes do not
        shapeOf(ORV_DataType_U8, {UINT64_MAX, 2}),
    };
    CallCounts calls{"cudaMalloc"};
    for (const orv_shape& shape : shapes)
        EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, shape), ORV_InvalidBufferSize);
    EXPECT_EQ(calls["cudaMalloc"], 0);
    EXPECT_TRUE(logGained(log_, {}));
}

// A representable size the device cannot hold: logged first, then refused by the allocation.
TEST_F(GpuBuffers, CreationLogsItsSizeBeforeAllocating) {
    const uint64_t count = (uint64_t{1} << 61) - 1;
    EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, shapeOf(ORV_DataType_F64, {count})),
              ORV_InvalidBuffer);
    EXPECT_TRUE(logGained(log_, {gpuLogLine("info", "createBuffer: " + std::to_string(count * 8)),
                                 gpuLogLine("erro", "CUDA error: out of memory")}));
}

TEST_F(GpuBuffers, DeviceIsCheckedAsAnObject) {
    CallCounts calls{"cudaMalloc"};
    for (int32_t device : {-1, 1, 5000})
        EXPECT_EQ(orvCreateBuffer(device, nullptr, 0, bytesShape(8)), ORV_InvalidDevice) << device;
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, bytesShape(8));
    ASSERT_GE(buffer, 0);
    EXPECT_EQ(orvCreateBuffer(buffer, nullptr, 0, bytesShape(8)), ORV_InvalidDevice);
    EXPECT_EQ(calls["cudaMalloc"], 1);
    EXPECT_TRUE(logGained(log_, {gpuLogLine("info", "createBuffer: 8")}));
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// Any non-zero direction copies host memory into the buffer.
TEST_F(GpuBuffers, DirectionZeroCopiesOutAnyOtherCopiesIn) {
    constexpr size_t n = 40;
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, bytesShape(n));
    ASSERT_GE(buffer, 0);
    unsigned char seed = 20;
    for (uint32_t direction : {1u, 2u, 3u, 0x80000000u, 0xFFFFFFFFu}) {
        Bytes in = pattern(n, ++seed);
        EXPECT_EQ(orvCopyBuffer(buffer, in.data(), direction), ORV_Success) << direction;
        EXPECT_EQ(in, pattern(n, seed));
        EXPECT_EQ(contents(buffer, n), pattern(n, seed)) << direction;
    }
    CallCounts calls{"cudaMemcpy"};
    EXPECT_EQ(orvCopyBuffer(buffer, nullptr, 0), ORV_InvalidHostPtr);
    EXPECT_EQ(orvCopyBuffer(buffer, nullptr, 1), ORV_InvalidHostPtr);
    EXPECT_EQ(calls["cudaMemcpy"], 0);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

TEST_F(GpuBuffers, Properties) {
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, bytesShape(8));
    ASSERT_GE(buffer, 0);
    CallCounts calls{"cudaMemcpy", "cudaSetDevice", "cuDeviceGet", "cudaMalloc"};
    EXPECT_NE(dataPointer(buffer), 0);
    EXPECT_EQ(gpu_test::keyList(
                  [&](void* v, size_t* s) { return orvGetBufferProperty(buffer, OP_Keys, v, s); }),
              (std::vector<int64_t>{OP_Name, OP_Type, OP_Shape, OP_Size, OP_Value}));
    int64_t keys[5] = {};
    size_t size = 39;
    EXPECT_EQ(orvGetBufferProperty(buffer, OP_Keys, keys, &size), ORV_InvalidArgValue);
    EXPECT_EQ(size, 39u);
    EXPECT_EQ(orvGetBufferProperty(buffer, OP_Value, keys, nullptr), ORV_InvalidArgSize);
    // Named in the key list, answered all the same as unknown.
    for (int32_t p : {int32_t{OP_Name}, int32_t{OP_Type}, int32_t{OP_Shape}, int32_t{OP_Size},
                      int32_t{OP_Rank}, -1, 1000}) {
        size = 8;
        EXPECT_EQ(orvGetBufferProperty(buffer, p, keys, &size), ORV_InvalidProperty) << p;
    }
    EXPECT_EQ(keys[0], 0);
    for (const char* f : {"cudaMemcpy", "cudaSetDevice", "cuDeviceGet", "cudaMalloc"})
        EXPECT_EQ(calls[f], 0) << f;
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// Fills: the expected bytes are written out here independently of the backend.
struct FillCase {
    const char* name;
    Bytes value;
    uint64_t bytes;
    Bytes expected;
    bool memset;  // a device-side memset rather than a staged copy
};

class GpuBufferFills : public ::testing::TestWithParam<FillCase> {};

TEST_P(GpuBufferFills, WritesTheWholeBuffer) {
    const FillCase& c = GetParam();
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, bytesShape(c.bytes));
    ASSERT_GE(buffer, 0);
    Bytes before(c.bytes, 0xEE);  // what the buffer held: a fill leaves none of it
    if (c.bytes) {
        ASSERT_EQ(orvCopyBuffer(buffer, before.data(), 1), ORV_Success);
    }
    CallCounts calls{"cudaMemset", "cudaMemcpy"};
    EXPECT_EQ(orvFillBuffer(buffer, c.value.data(), static_cast<uint32_t>(c.value.size())),
              ORV_Success);
    EXPECT_EQ(calls["cudaMemset"], c.memset ? 1 : 0);
    EXPECT_EQ(calls["cudaMemcpy"], c.memset ? 0 : 1);
    EXPECT_EQ(contents(buffer, c.bytes), c.expected);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

Bytes repeat(std::initializer_list<unsigned char> unit, size_t times, Bytes tail = {}) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Values, GpuBufferFills,
    ::testing::Values(
        FillCase{"OneByte", {0x7F}, 10, Bytes(10, 0x7F), true},
        FillCase{"OneZeroByte", {0}, 10, Bytes(10, 0), true},
        FillCase{"TwoZeroBytes", {0, 0}, 7, Bytes(7, 0), true},
        FillCase{"FourZeroBytes", {0, 0, 0, 0}, 10, Bytes(10, 0), true},
        FillCase{"EightZeroBytes", Bytes(8, 0), 20, Bytes(20, 0), true},
        // Equal bytes are not enough for a memset: only a zero value or a single byte.
        FillCase{"Word0101", {1, 1}, 8, Bytes(8, 1), false},
        FillCase{"WordOddTailStaysZero", {0x34, 0x12}, 7, repeat({0x34, 0x12}, 3, {0}), false},
        FillCase{"FourByteOne", {1, 0, 0, 0}, 10, repeat({1, 0, 0, 0}, 2, {0, 0}), false},
        FillCase{"FourByteShortBuffer", {1, 2, 3, 4}, 3, Bytes(3, 0), false},
        FillCase{"ThreeByteCutAtTheEnd", {1, 2, 3}, 10, repeat({1, 2, 3}, 3, {1}), false},
        FillCase{"EightByteCutAtTheEnd",
                 {1, 2, 3, 4, 5, 6, 7, 8},
                 20,
                 repeat({1, 2, 3, 4, 5, 6, 7, 8}, 2, {1, 2, 3, 4}),
                 false},
        FillCase{"LongerThanTheBuffer", {9, 8, 7, 6, 5}, 3, {9, 8, 7}, false},
        FillCase{"ZeroBytesMoveNothing", {1, 2, 3, 4}, 0, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both backends fill alike: a value of any size other than 1, 2 or 4 is repeated from the
// first byte, its last copy cut at the end, so byte i holds byte i mod size of the value. The
// host backend's exported functions are reached through its own handle.
TEST_F(GpuBuffers, FillsRepeatTheValueInBothBackends) {
    void* host = dlopen(ORV_HOST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(host, nullptr) << dlerror();
    auto hostCreate = reinterpret_cast<decltype(&orvCreateBuffer)>(dlsym(host, "orvCreateBuffer"));
    auto hostFill = reinterpret_cast<decltype(&orvFillBuffer)>(dlsym(host, "orvFillBuffer"));
    auto hostCopy = reinterpret_cast<decltype(&orvCopyBuffer)>(dlsym(host, "orvCopyBuffer"));
    auto hostRelease =
        reinterpret_cast<decltype(&orvReleaseBuffer)>(dlsym(host, "orvReleaseBuffer"));
    ASSERT_TRUE(hostCreate && hostFill && hostCopy && hostRelease);
    ASSERT_NE(reinterpret_cast<void*>(hostFill), reinterpret_cast<void*>(&orvFillBuffer));
    for (uint32_t valueSize : {3u, 5u, 6u, 7u, 8u, 12u, 16u}) {
        for (uint64_t n : {uint64_t{1}, uint64_t{11}, uint64_t{64}, uint64_t{97}}) {
            SCOPED_TRACE(std::to_string(valueSize) + " over " + std::to_string(n));
            const Bytes value = pattern(valueSize, static_cast<unsigned char>(valueSize));
            Bytes expected(n);
            for (uint64_t i = 0; i < n; ++i) expected[i] = value[i % valueSize];
            const int32_t gpu = orvCreateBuffer(0, nullptr, 0, bytesShape(n));
            const int32_t cpu = hostCreate(0, nullptr, 0, bytesShape(n));
            ASSERT_GE(gpu, 0);
            ASSERT_GE(cpu, 0);
            ASSERT_EQ(orvFillBuffer(gpu, value.data(), valueSize), ORV_Success);
            ASSERT_EQ(hostFill(cpu, value.data(), valueSize), ORV_Success);
            Bytes fromHost(n + 1, 0xCC);
            ASSERT_EQ(hostCopy(cpu, fromHost.data(), 0), ORV_Success);
            EXPECT_EQ(fromHost.back(), 0xCC) << "the host copied past " << n << " bytes";
            fromHost.pop_back();
            EXPECT_EQ(fromHost, expected) << "host backend";
            EXPECT_EQ(contents(gpu, n), expected) << "GPU backend";
            EXPECT_EQ(orvReleaseBuffer(gpu), ORV_Success);
            EXPECT_EQ(hostRelease(cpu), ORV_Success);
        }
    }
    // Kept loaded: its runtime lives until the process ends, as a host's would.
}

TEST_F(GpuBuffers, FillRefusesAMissingValue) {
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, bytesShape(8));
    ASSERT_GE(buffer, 0);
    const Bytes before = pattern(8);
    ASSERT_EQ(orvCopyBuffer(buffer, const_cast<unsigned char*>(before.data()), 1), ORV_Success);
    CallCounts calls{"cudaMemset", "cudaMemcpy"};
    const uint32_t one = 1;
    EXPECT_EQ(orvFillBuffer(buffer, &one, 0), ORV_InvalidBuffer);
    EXPECT_EQ(orvFillBuffer(buffer, nullptr, 4), ORV_InvalidValue);
    EXPECT_EQ(orvFillBuffer(buffer, nullptr, 1), ORV_InvalidValue);
    EXPECT_EQ(calls["cudaMemset"], 0);
    EXPECT_EQ(calls["cudaMemcpy"], 0);
    EXPECT_EQ(contents(buffer, 8), before);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// A released identifier is refused by every buffer function and is the next one handed out.
TEST_F(GpuBuffers, ReleasedIdentifiersAreRefusedThenReused) {
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, bytesShape(16));
    ASSERT_GE(buffer, 0);
    const unsigned long long used = memoryInUse();
    CallCounts calls{"cudaFree"};
    ASSERT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    EXPECT_EQ(calls["cudaFree"], 1);
    EXPECT_LT(memoryInUse(), used);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_InvalidBuffer);
    EXPECT_EQ(calls["cudaFree"], 1);
    const int32_t again = orvCreateBuffer(0, nullptr, 0, bytesShape(16));
    EXPECT_EQ(again, buffer);
    EXPECT_EQ(orvReleaseBuffer(again), ORV_Success);
    // The next object of any kind takes it: a library, which no buffer function accepts.
    const std::string module = gpu_test::modulePath("saxpy");
    const int32_t library = orvCreateLibraryFromFile(0, module.c_str());
    EXPECT_EQ(library, buffer);
}

// Identifiers that name no buffer: never issued, released, or objects of other kinds. Each
// buffer function refuses them without a platform call.
TEST_F(GpuBuffers, OnlyBuffersAreAccepted) {
    const std::string module = gpu_test::modulePath("saxpy");
    const int32_t library = orvCreateLibraryFromFile(0, module.c_str());
    ASSERT_GE(library, 0);
    const int32_t kernel = orvGetKernel(library, "saxpy");
    ASSERT_GE(kernel, 0);
    const int32_t released = orvCreateBuffer(0, nullptr, 0, bytesShape(4));
    ASSERT_GE(released, 0);
    ASSERT_EQ(orvReleaseBuffer(released), ORV_Success);
    Bytes host(64, 0);
    const uint32_t value = 7;
    CallCounts calls{"cudaMemcpy", "cudaMemset", "cudaFree"};
    for (int32_t id : {-1, 0, library, kernel, released, 100000, INT32_MAX}) {
        size_t size = 8;
        int64_t out = 0;
        EXPECT_EQ(orvGetBufferProperty(id, OP_Value, &out, &size), ORV_InvalidBuffer) << id;
        EXPECT_EQ(orvCopyBuffer(id, host.data(), 0), ORV_InvalidBuffer) << id;
        EXPECT_EQ(orvCopyBuffer(id, host.data(), 1), ORV_InvalidBuffer) << id;
        EXPECT_EQ(orvCopyBuffer(id, nullptr, 0), ORV_InvalidBuffer) << id;  // the buffer first
        EXPECT_EQ(orvFillBuffer(id, &value, 4), ORV_InvalidBuffer) << id;
        EXPECT_EQ(orvFillBuffer(id, &value, 0), ORV_InvalidBuffer) << id;
        EXPECT_EQ(orvReleaseBuffer(id), ORV_InvalidBuffer) << id;
        EXPECT_EQ(out, 0);
    }
    for (const char* f : {"cudaMemcpy", "cudaMemset", "cudaFree"}) EXPECT_EQ(calls[f], 0) << f;
    EXPECT_EQ(host, Bytes(64, 0));
    // The library and kernel still work.
    EXPECT_GE(orvGetKernel(library, "saxpy"), 0);
}

// Each platform call of the buffer functions failing once: the status and line, nothing
// changed or kept (contents, memory in use, identifiers), and the same call working after.
struct BufferFailure {
    const char* name;
    const char* function;
    // Runs the operation on `buffer` (a live 32-byte buffer holding pattern(32)); gives the
    // status, and for a creation writes the identifier made to `made`.
    std::function<int32_t(int32_t buffer, int32_t* made)> operation;
    std::vector<std::string> lines;
};

class GpuBufferFailures : public ::testing::TestWithParam<BufferFailure> {};

TEST_P(GpuBufferFailures, FailOnceChangeNothing) {
    const BufferFailure& c = GetParam();
    const Bytes initial = pattern(32);
    const int32_t buffer =
        orvCreateBuffer(0, const_cast<unsigned char*>(initial.data()), 0, bytesShape(32));
    ASSERT_GE(buffer, 0);
    // The identifier a creation would take now.
    const int32_t probe = orvCreateBuffer(0, nullptr, 0, bytesShape(4));
    ASSERT_GE(probe, 0);
    ASSERT_EQ(orvReleaseBuffer(probe), ORV_Success);
    const unsigned long long used = memoryInUse();

    LogTail log(gpu_test::processLogFile());
    ASSERT_EQ(orv_sim_fail(c.function, 1, 1, cudaErrorUnknown), 0);
    CallCounts calls{c.function};
    int32_t made = -1;
    EXPECT_EQ(c.operation(buffer, &made), ORV_InvalidBuffer);
    EXPECT_EQ(calls[c.function], 1);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines)
        expected.push_back(gpuLogLine(line.rfind("createBuffer", 0) == 0 ? "info" : "erro", line));
    EXPECT_TRUE(logGained(log, expected));
    EXPECT_EQ(memoryInUse(), used);
    EXPECT_EQ(contents(buffer, 32), initial);

    // The same call works next (the contents were checked above, a retried fill may change
    // them); a creation takes the identifier that the failed one did not.
    made = -1;
    EXPECT_EQ(c.operation(buffer, &made), ORV_Success);
    if (made >= 0) {
        EXPECT_EQ(made, probe);
        EXPECT_EQ(orvReleaseBuffer(made), ORV_Success);
    }
    if (std::string(c.function) != "cudaFree") {
        EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    }
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_InvalidBuffer);
}

int32_t createStatus(int32_t id, int32_t* made) {
    *made = id;
    return id < 0 ? id : ORV_Success;
}

const Bytes kInitial = pattern(32);

INSTANTIATE_TEST_SUITE_P(
    EachCall, GpuBufferFailures,
    ::testing::Values(
        BufferFailure{"Allocation",
                      "cudaMalloc",
                      [](int32_t, int32_t* made) {
                          return createStatus(orvCreateBuffer(0, nullptr, 0, bytesShape(64)), made);
                      },
                      {"createBuffer: 64", "CUDA error: unknown error"}},
        BufferFailure{"InitialCopy",
                      "cudaMemcpy",
                      [](int32_t, int32_t* made) {
                          Bytes data = pattern(64);
                          return createStatus(orvCreateBuffer(0, data.data(), 0, bytesShape(64)),
                                              made);
                      },
                      {"createBuffer: 64", "CUDA error: unknown error"}},
        BufferFailure{"CopyOut",
                      "cudaMemcpy",
                      [](int32_t buffer, int32_t*) {
                          Bytes out(32, 0xCC);
                          const int32_t status = orvCopyBuffer(buffer, out.data(), 0);
                          // A failed copy leaves the host memory as it was.
                          EXPECT_EQ(out, status == ORV_Success ? kInitial : Bytes(32, 0xCC));
                          return status;
                      },
                      {"CUDA error: unknown error"}},
        BufferFailure{"CopyIn",
                      "cudaMemcpy",
                      [](int32_t buffer, int32_t*) {
                          Bytes in = kInitial;
                          return orvCopyBuffer(buffer, in.data(), 1);
                      },
                      {"CUDA error: unknown error"}},
        BufferFailure{"StagedFill",
                      "cudaMemcpy",
                      [](int32_t buffer, int32_t*) {
                          const uint16_t word = 0x0101;
                          return orvFillBuffer(buffer, &word, 2);
                      },
                      {"CUDA error: unknown error"}},
        BufferFailure{"ZeroFill",
                      "cudaMemset",
                      [](int32_t buffer, int32_t*) {
                          const uint32_t zero = 0;
                          return orvFillBuffer(buffer, &zero, 4);
                      },
                      {"CUDA error: unknown error"}},
        BufferFailure{"Release",
                      "cudaFree",
                      [](int32_t buffer, int32_t*) { return orvReleaseBuffer(buffer); },
                      {"CUDA error: unknown error"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
