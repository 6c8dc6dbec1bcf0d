// GPU libraries and kernels: modules from a file and from memory, kernels by name with their
// attributes, refused identifiers and paths, and each platform call failing once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gpu/gpu_support.h"

namespace {

using gpu_test::CallCounts;
using gpu_test::intProperty;
using gpu_test::keyList;
using gpu_test::logGained;

int64_t libraryValue(int32_t library) {
    return intProperty(
        [=](void* v, size_t* s) { return orvGetLibraryProperty(library, OP_Value, v, s); });
}

int64_t kernelProperty(int32_t kernel, int32_t property) {
    return intProperty(
        [=](void* v, size_t* s) { return orvGetKernelProperty(kernel, property, v, s); });
}

std::string infoLine(int32_t property) {
    return gpuLogLine("info", "getLibraryProperty " + std::to_string(property));
}

class GpuLibraries : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(gpu_test::processLogFile().empty()); }
    LogTail log_{gpu_test::processLogFile()};
    const std::string saxpy_ = gpu_test::modulePath("saxpy");
};

// Each creation loads a module of its own, from a file or from the file's bytes in memory.
TEST_F(GpuLibraries, FromFileAndFromMemory) {
    const std::vector<unsigned char> image = gpu_test::readFile(saxpy_);
    ASSERT_FALSE(image.empty());
    CallCounts calls{"cuModuleLoad", "cuModuleLoadData"};
    const int32_t fromFile = orvCreateLibraryFromFile(0, saxpy_.c_str());
    const int32_t fromFileAgain = orvCreateLibraryFromFile(0, saxpy_.c_str());
    const int32_t fromMemory = orvCreateLibrary(0, image.data());
    ASSERT_GE(fromFile, 0);
    ASSERT_GE(fromFileAgain, 0);
    ASSERT_GE(fromMemory, 0);
    EXPECT_EQ(calls["cuModuleLoad"], 2);
    EXPECT_EQ(calls["cuModuleLoadData"], 1);
    EXPECT_NE(fromFile, fromFileAgain);
    const int64_t modules[] = {libraryValue(fromFile), libraryValue(fromFileAgain),
                               libraryValue(fromMemory)};
    EXPECT_NE(modules[0], 0);
    EXPECT_NE(modules[0], modules[1]);
    EXPECT_NE(modules[0], modules[2]);
    EXPECT_NE(modules[1], modules[2]);
    EXPECT_EQ(keyList([&](void* v, size_t* s) {
                  return orvGetLibraryProperty(fromMemory, OP_Keys, v, s);
              }),
              std::vector<int64_t>{OP_Value});
    // Every library's kernels can be looked up.
    for (int32_t library : {fromFile, fromFileAgain, fromMemory})
        EXPECT_GE(orvGetKernel(library, "saxpy"), 0) << library;
    // Property queries are traced, unknown properties included.
    size_t size = 0;
    EXPECT_EQ(orvGetLibraryProperty(fromFile, OP_Name, nullptr, &size), ORV_InvalidProperty);
    EXPECT_EQ(orvGetLibraryProperty(fromFile, OP_Size, nullptr, &size), ORV_InvalidProperty);
    EXPECT_TRUE(logGained(
        log_, {infoLine(OP_Value), infoLine(OP_Value), infoLine(OP_Value), infoLine(OP_Keys),
               infoLine(OP_Keys), infoLine(OP_Name), infoLine(OP_Size)}));
}

// Kernels by name, with the attributes their descriptors give; a block limit of 0 in the
// descriptor is the device's limit.
struct KernelCase {
    const char* module;
    int64_t registers;
    int64_t sharedBytes;
    int64_t maxThreads;
};

class GpuKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(GpuKernels, AttributesByName) {
    const KernelCase& c = GetParam();
    const int32_t library = orvCreateLibraryFromFile(0, gpu_test::modulePath(c.module).c_str());
    ASSERT_GE(library, 0);
    CallCounts calls{"cuModuleGetFunction", "cuFuncGetAttribute", "cudaSetDevice"};
    const int32_t kernel = orvGetKernel(library, c.module);
    const int32_t again = orvGetKernel(library, c.module);
    ASSERT_GE(kernel, 0);
    ASSERT_GE(again, 0);
    EXPECT_NE(kernel, again);  // a new identifier for the same function
    EXPECT_EQ(calls["cuModuleGetFunction"], 2);
    EXPECT_EQ(calls["cudaSetDevice"], 0);  // no device is selected
    EXPECT_NE(kernelProperty(kernel, OP_Value), 0);
    EXPECT_EQ(kernelProperty(kernel, OP_Value), kernelProperty(again, OP_Value));
    EXPECT_EQ(
        keyList([&](void* v, size_t* s) { return orvGetKernelProperty(kernel, OP_Keys, v, s); }),
        (std::vector<int64_t>{OP_Value, OP_CoreRegisterSize, OP_SIMDSize, OP_CoreMemorySize,
                              OP_MaxThreadsPerBlock}));
    EXPECT_EQ(calls["cuFuncGetAttribute"], 0);  // the handle and the list need no call

    EXPECT_EQ(kernelProperty(kernel, OP_CoreRegisterSize), c.registers);
    EXPECT_EQ(kernelProperty(kernel, OP_CoreMemorySize), c.sharedBytes);
    EXPECT_EQ(kernelProperty(kernel, OP_MaxThreadsPerBlock), c.maxThreads);
    EXPECT_EQ(kernelProperty(kernel, OP_SIMDSize), c.maxThreads);  // not a warp width
    EXPECT_EQ(calls["cuFuncGetAttribute"], 4);  // each attribute asked for each time

    // The output rule holds for the attributes as for the handle.
    int64_t value = 5;
    size_t size = 7;
    EXPECT_EQ(orvGetKernelProperty(kernel, OP_SIMDSize, &value, &size), ORV_InvalidArgValue);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(orvGetKernelProperty(kernel, OP_CoreRegisterSize, &value, nullptr),
              ORV_InvalidArgSize);
    EXPECT_EQ(orvGetKernelProperty(kernel, OP_CoreRegisterSize, nullptr, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    for (int32_t p : {int32_t{OP_Name}, int32_t{OP_Size}, int32_t{OP_CoreClockRate}, -1, 1000}) {
        size = 8;
        EXPECT_EQ(orvGetKernelProperty(kernel, p, &value, &size), ORV_InvalidProperty) << p;
    }
    EXPECT_EQ(value, 5);
}

INSTANTIATE_TEST_SUITE_P(Samples, GpuKernels,
                         ::testing::Values(KernelCase{"saxpy", 16, 0, 1024},
                                           KernelCase{"block_reduce", 32, 0, 512},
                                           KernelCase{"wait_flag", 8, 0, 1024}),
                         [](const auto& info) { return std::string(info.param.module); });

TEST_F(GpuLibraries, MissingKernelIsLoggedByName) {
    const int32_t library = orvCreateLibraryFromFile(0, saxpy_.c_str());
    ASSERT_GE(library, 0);
    EXPECT_EQ(orvGetKernel(library, "no_such_kernel"), ORV_InvalidKernel);
    EXPECT_EQ(orvGetKernel(library, ""), ORV_InvalidKernel);
    EXPECT_TRUE(logGained(
        log_, {gpuLogLine("erro", "GetKernel no_such_kernel the module has no kernel of that name"),
               gpuLogLine("erro", "GetKernel  the module has no kernel of that name")}));
    // The failures took no identifier: the next lookup gets the one a released object left.
    const int32_t probe = orvCreateBuffer(0, nullptr, 0, gpu_test::vectorShape(1));
    ASSERT_EQ(orvReleaseBuffer(probe), ORV_Success);
    EXPECT_EQ(orvGetKernel(library, "no_such_kernel"), ORV_InvalidKernel);
    EXPECT_EQ(orvGetKernel(library, "saxpy"), probe);
}

// A path or image that cannot be loaded, and none at all: the last two never reach the driver.
TEST_F(GpuLibraries, UnloadableModulesAreRefused) {
    const std::vector<unsigned char> garbage(256, 0x42);
    CallCounts calls{"cuModuleLoad", "cuModuleLoadData"};
    EXPECT_EQ(orvCreateLibraryFromFile(0, "/no/such/module.so"), ORV_InvalidLibrary);
    EXPECT_EQ(orvCreateLibrary(0, garbage.data()), ORV_InvalidLibrary);
    EXPECT_EQ(calls["cuModuleLoad"], 1);
    EXPECT_EQ(calls["cuModuleLoadData"], 1);
    EXPECT_TRUE(logGained(
        log_, {gpuLogLine("erro", "CU error: the module file cannot be read"),
               gpuLogLine("erro", "CU error: the module image is not a loadable module")}));
    EXPECT_EQ(orvCreateLibraryFromFile(0, nullptr), ORV_InvalidLibrary);
    EXPECT_EQ(orvCreateLibraryFromFile(0, ""), ORV_InvalidLibrary);
    EXPECT_EQ(orvCreateLibrary(0, nullptr), ORV_InvalidLibrary);
    EXPECT_EQ(calls["cuModuleLoad"], 1);
    EXPECT_EQ(calls["cuModuleLoadData"], 1);
}

// The device is selected before anything is loaded.
TEST_F(GpuLibraries, InvalidDevicesLoadNothing) {
    const std::vector<unsigned char> image = gpu_test::readFile(saxpy_);
    CallCounts calls{"cuModuleLoad", "cuModuleLoadData", "cudaSetDevice"};
    for (int32_t device : {-1, 1, 1000}) {
        EXPECT_EQ(orvCreateLibraryFromFile(device, saxpy_.c_str()), ORV_InvalidDevice) << device;
        EXPECT_EQ(orvCreateLibrary(device, image.data()), ORV_InvalidDevice) << device;
        EXPECT_EQ(orvCreateLibraryFromFile(device, nullptr), ORV_InvalidDevice) << device;
    }
    for (const char* f : {"cuModuleLoad", "cuModuleLoadData", "cudaSetDevice"})
        EXPECT_EQ(calls[f], 0) << f;
    EXPECT_TRUE(logGained(log_, {}));
}

// Identifiers that name no library or no kernel: never issued, a released buffer's, objects of
// other kinds. Each function refuses them with its own status and without a platform call.
TEST_F(GpuLibraries, OnlyTheirOwnKindIsAccepted) {
    const int32_t library = orvCreateLibraryFromFile(0, saxpy_.c_str());
    ASSERT_GE(library, 0);
    const int32_t kernel = orvGetKernel(library, "saxpy");
    ASSERT_GE(kernel, 0);
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, gpu_test::vectorShape(4));
    ASSERT_GE(buffer, 0);
    const int32_t released = orvCreateBuffer(0, nullptr, 0, gpu_test::vectorShape(4));
    ASSERT_GE(released, 0);
    ASSERT_EQ(orvReleaseBuffer(released), ORV_Success);
    LogTail log(gpu_test::processLogFile());
    CallCounts calls{"cuModuleGetFunction", "cuFuncGetAttribute"};
    const int32_t notLibraries[] = {-1, 0, kernel, buffer, released, 100000, INT32_MAX};
    const int32_t notKernels[] = {-1, 0, library, buffer, released, 100000, INT32_MAX};
    for (int32_t id : notLibraries) {
        size_t size = 0;
        EXPECT_EQ(orvGetLibraryProperty(id, OP_Value, nullptr, &size), ORV_InvalidLibrary) << id;
        EXPECT_EQ(orvGetLibraryProperty(id, OP_Name, nullptr, &size), ORV_InvalidLibrary) << id;
        EXPECT_EQ(orvGetKernel(id, "saxpy"), ORV_InvalidLibrary) << id;
        EXPECT_EQ(orvGetKernel(id, nullptr), ORV_InvalidLibrary) << id;
    }
    for (int32_t id : notKernels) {
        for (int32_t p : {int32_t{OP_Value}, int32_t{OP_SIMDSize}, int32_t{OP_Keys}, -1}) {
            size_t size = 0;
            EXPECT_EQ(orvGetKernelProperty(id, p, nullptr, &size), ORV_InvalidKernel) << id;
        }
    }
    for (const char* f : {"cuModuleGetFunction", "cuFuncGetAttribute"}) EXPECT_EQ(calls[f], 0) << f;
    EXPECT_TRUE(logGained(log, {}));  // not even the trace of a library query
    // The objects themselves are untouched.
    EXPECT_EQ(kernelProperty(kernel, OP_MaxThreadsPerBlock), 1024);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// Each driver call of these functions failing once: its status and line, no identifier made,
// and the same call working next. An unknown code, and a failing text lookup, still name the
// code.
struct LibraryFailure {
    const char* name;
    const char* function;
    int code;
    bool textFails;  // cuGetErrorString fails as well
    int32_t status;
    std::string line;
};

class GpuLibraryFailures : public ::testing::TestWithParam<LibraryFailure> {};

TEST_P(GpuLibraryFailures, FailOnceThenWork) {
    const LibraryFailure& c = GetParam();
    const std::string path = gpu_test::modulePath("saxpy");
    const std::vector<unsigned char> image = gpu_test::readFile(path);
    const int32_t library = orvCreateLibraryFromFile(0, path.c_str());
    ASSERT_GE(library, 0);
    const int32_t kernel = orvGetKernel(library, "saxpy");
    ASSERT_GE(kernel, 0);
    const std::string function = c.function;
    auto operation = [&]() -> int32_t {
        if (function == "cuModuleLoad") return orvCreateLibraryFromFile(0, path.c_str());
        if (function == "cuModuleLoadData") return orvCreateLibrary(0, image.data());
        if (function == "cuModuleGetFunction") return orvGetKernel(library, "saxpy");
        int64_t value = -7;
        size_t size = 8;
        const int32_t status = orvGetKernelProperty(kernel, OP_SIMDSize, &value, &size);
        EXPECT_EQ(value, status == ORV_Success ? 1024 : -7);
        return status;
    };
    // The identifier the next creation takes.
    const int32_t probe = orvCreateBuffer(0, nullptr, 0, gpu_test::vectorShape(1));
    ASSERT_GE(probe, 0);
    ASSERT_EQ(orvReleaseBuffer(probe), ORV_Success);
    LogTail log(gpu_test::processLogFile());
    ASSERT_EQ(orv_sim_fail(c.function, 1, 1, c.code), 0);
    if (c.textFails) {
        ASSERT_EQ(orv_sim_fail("cuGetErrorString", 1, 1, CUDA_ERROR_INVALID_VALUE), 0);
    }
    CallCounts calls{c.function};
    EXPECT_EQ(operation(), c.status);
    EXPECT_EQ(calls[c.function], 1);
    EXPECT_TRUE(logGained(log, {gpuLogLine("erro", c.line)}));
    const int32_t next = operation();
    EXPECT_GE(next, 0);
    // A creation or lookup after the failure takes the next identifier: none was used up.
    if (function != "cuFuncGetAttribute") {
        EXPECT_EQ(next, probe);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, GpuLibraryFailures,
    ::testing::Values(LibraryFailure{"LoadFile", "cuModuleLoad", CUDA_ERROR_UNKNOWN, false,
                                     ORV_InvalidLibrary, "CU error: unknown error"},
                      LibraryFailure{"LoadFileNoText", "cuModuleLoad", CUDA_ERROR_INVALID_IMAGE,
                                     true, ORV_InvalidLibrary, "CU error: unknown error 200"},
                      LibraryFailure{"LoadImage", "cuModuleLoadData", CUDA_ERROR_OUT_OF_MEMORY,
                                     false, ORV_InvalidLibrary, "CU error: out of memory"},
                      LibraryFailure{"LoadImageCodeWithoutText", "cuModuleLoadData", 21, false,
                                     ORV_InvalidLibrary, "CU error: unknown error 21"},
                      LibraryFailure{"GetFunction", "cuModuleGetFunction", CUDA_ERROR_UNKNOWN,
                                     false, ORV_InvalidKernel, "GetKernel saxpy unknown error"},
                      LibraryFailure{"GetFunctionNoText", "cuModuleGetFunction",
                                     CUDA_ERROR_NOT_FOUND, true, ORV_InvalidKernel,
                                     "GetKernel saxpy unknown error 500"},
                      LibraryFailure{"Attribute", "cuFuncGetAttribute", CUDA_ERROR_INVALID_HANDLE,
                                     false, ORV_InvalidKernel,
                                     "CU error: the handle names no live object of its kind"},
                      LibraryFailure{"AttributeNoText", "cuFuncGetAttribute", CUDA_ERROR_UNKNOWN,
                                     true, ORV_InvalidKernel, "CU error: unknown error 999"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
