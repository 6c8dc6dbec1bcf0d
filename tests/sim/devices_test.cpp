// Devices as the environment describes them, and the calls that describe them.
#include <cstddef>
#include <cstring>
#include <thread>

#include "nvml.h"
#include "sim_support.h"

namespace {

// Checks the device list and the state around it through the runtime, the driver and NVML, which
// must agree on the same devices. The suites expect different machines from the same calls (one
// device, three, none, or a failing start), so each needs its own environment. Several tests also
// expect a call to fail until cuInit or nvmlInit has run, so they depend on starting with that
// state unset. The two helpers read one record or one attribute and report a failed call without
// ending the test, so a bad device shows up in the caller's comparisons too.
cudaDeviceProp properties(int device) {
    cudaDeviceProp props;
    // Filled with 0xff so that a field the call leaves unwritten cannot pass for zero.
    // WritesTheWholeRecord depends on this pattern.
    std::memset(&props, 0xff, sizeof props);
    EXPECT_EQ(cudaGetDeviceProperties(&props, device), cudaSuccess);
    return props;
}

int attribute(CUdevice device) {
    // Starts at -1, which no expected limit equals, so a call that fails without writing also
    // fails the caller's comparison.
    int value = -1;
    EXPECT_EQ(
        cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN, device),
        CUDA_SUCCESS);
    return value;
}

TEST(DefaultDevice, OneDeviceWithPlausibleProperties) {
    int count = -1;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    cudaDeviceProp p = properties(0);
    EXPECT_STREQ(p.name, "ORV Simulated GPU");
    EXPECT_EQ(p.major, 8);
    EXPECT_EQ(p.minor, 6);
    // Sizes are in bytes: 8ull << 30 is 8589934592. The suffix matters, as the shift would
    // overflow a 32-bit int.
    EXPECT_EQ(p.totalGlobalMem, 8ull << 30);
    EXPECT_EQ(p.multiProcessorCount, 28);
    EXPECT_EQ(p.warpSize, 32);
    // Clock rates are in kilohertz, so 1500000 is 1.5 GHz and the memory's 7000000 is 7 GHz.
    EXPECT_EQ(p.clockRate, 1500000);
    EXPECT_EQ(p.memoryClockRate, 7000000);
    EXPECT_EQ(p.memoryBusWidth, 256);
    EXPECT_EQ(p.maxThreadsPerBlock, 1024);
    // 48 << 10 is 49152 bytes, the limit a kernel gets by default; the opt-in limit on the next
    // line is 99 << 10, or 101376.
    EXPECT_EQ(p.sharedMemPerBlock, 48u << 10);
    EXPECT_EQ(p.sharedMemPerBlockOptin, 99u << 10);
    EXPECT_EQ(p.regsPerBlock, 65536);
    EXPECT_EQ(p.maxThreadsDim[2], 64);
    EXPECT_EQ(p.maxGridSize[1], 65535);
    int version = 0;
    ASSERT_EQ(cudaRuntimeGetVersion(&version), cudaSuccess);
    // The version is encoded as major * 1000 + minor * 10, so 12080 reads as 12.8.
    EXPECT_EQ(version, 12080);
}

// Must run before anything else in the process has initialised the driver, since the first two
// expectations hold only in that state.
TEST(DriverInit, DriverCallsNeedInitialisation) {
    CUdevice device = -1;
    EXPECT_EQ(cuDeviceGet(&device, 0), CUDA_ERROR_NOT_INITIALIZED);
    CUevent event = nullptr;
    // With neither initialisation nor a context, the missing initialisation is the error to
    // report, not CUDA_ERROR_INVALID_CONTEXT.
    EXPECT_EQ(cuEventCreate(&event, 0), CUDA_ERROR_NOT_INITIALIZED);
    // The flags argument must be 0. The refused call comes before the good one, so it is also seen
    // not to stop a later cuInit(0) from working.
    EXPECT_EQ(cuInit(1), CUDA_ERROR_INVALID_VALUE);
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDeviceGet(&device, 0), CUDA_SUCCESS);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(attribute(device), int(99u << 10));
}

// The runtime writes the whole CUDA 12 record; the fields after sharedMemPerBlockOptin are
// not simulated and read as zero, not as what the caller's memory held.
TEST(DefaultDevice, WritesTheWholeRecord) {
    // Pins the record's size at compile time. Built against a header with another layout, the test
    // stops here rather than checking the wrong bytes.
    static_assert(sizeof(cudaDeviceProp) == 1032);
    cudaDeviceProp p = properties(0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
    // The first byte after the last simulated field: that field's offset plus its own size.
    // Everything from here to the end of the record is compared with zeros, and as properties()
    // filled it with 0xff, zeros can only come from the call.
    std::size_t tail = offsetof(cudaDeviceProp, sharedMemPerBlockOptin) + sizeof(size_t);
    std::vector<unsigned char> zeros(sizeof p - tail, 0);
    EXPECT_EQ(std::memcmp(bytes + tail, zeros.data(), zeros.size()), 0);
}

TEST(DefaultDevice, RefusesWhatNamesNoDevice) {
    // Initialised first, so that the refusals below come from the bad argument and not from a
    // driver that has not been started.
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    CUdevice device = -1;
    int value = 0;
    CUcontext context = nullptr;
    cudaDeviceProp props;
    EXPECT_EQ(cuDeviceGet(&device, 1), CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(cuDeviceGet(&device, -1), CUDA_ERROR_INVALID_DEVICE);
    // Device 0 exists, so the error here is about the missing output pointer: an invalid value,
    // not an invalid device.
    EXPECT_EQ(cuDeviceGet(nullptr, 0), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(
        cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN, 1),
        CUDA_ERROR_INVALID_DEVICE);
    // The device is valid and the attribute is not one the simulator answers, so the value is
    // refused rather than the device.
    EXPECT_EQ(cuDeviceGetAttribute(&value, CUdevice_attribute(1), 0), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuCtxCreate(&context, 0, 1), CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(&props, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetDeviceCount(nullptr), cudaErrorInvalidValue);
}

TEST(DefaultDevice, ContextsAreCurrentToTheCreatingThreadOnly) {
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    // Made current on the main thread only. The event calls that follow succeed because of it, and
    // the same call on the second thread must not.
    CUcontext context = nullptr;
    ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
    EXPECT_NE(context, nullptr);
    CUevent event = nullptr;
    EXPECT_EQ(cuEventCreate(&event, CU_EVENT_DEFAULT), CUDA_SUCCESS);
    EXPECT_EQ(cuEventDestroy(event), CUDA_SUCCESS);
    // Each starts at a value its check would reject, so a thread body that did not assign them
    // could not pass the test.
    CUresult other = CUDA_SUCCESS, after_runtime = CUDA_ERROR_UNKNOWN;
    std::thread([&] {
        CUevent own = nullptr;
        // This thread has created no context and made no runtime call yet, so the driver has
        // nothing to put the event on. The call must stay ahead of the runtime calls below, which
        // would give the thread a context.
        other = cuEventCreate(&own, 0);
        // A runtime call binds the current device's primary context to the thread.
        int version = 0;
        cudaRuntimeGetVersion(&version);
        void* memory = nullptr;
        if (cudaMalloc(&memory, 16) == cudaSuccess) cudaFree(memory);
        after_runtime = cuEventCreate(&own, 0);
        if (after_runtime == CUDA_SUCCESS) cuEventDestroy(own);
    }).join();
    // Read after join(), which makes the thread's writes visible here without further locking.
    EXPECT_EQ(other, CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(after_runtime, CUDA_SUCCESS);
}

// A created context goes over the thread's current one; popping it makes that one current
// again, or none.
TEST(DefaultDevice, PoppingAContextRestoresTheOneUnderIt) {
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    // Runs on a fresh thread so that the stack of contexts starts empty, whatever the main thread
    // has current. An ASSERT that fails inside the lambda ends the lambda only.
    std::thread([] {
        CUcontext popped = nullptr;
        EXPECT_EQ(cuCtxPopCurrent(&popped), CUDA_ERROR_INVALID_CONTEXT);
        CUcontext first = nullptr, second = nullptr;
        ASSERT_EQ(cuCtxCreate(&first, 0, 0), CUDA_SUCCESS);
        ASSERT_EQ(cuCtxCreate(&second, 0, 0), CUDA_SUCCESS);
        // The stack holds first, then second on top. This pop hands back second and leaves first
        // current; the pop after the event calls removes first, and from then on events are
        // refused again.
        EXPECT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS);
        EXPECT_EQ(popped, second);
        CUevent event = nullptr;
        EXPECT_EQ(cuEventCreate(&event, CU_EVENT_DEFAULT), CUDA_SUCCESS);  // on `first`
        EXPECT_EQ(cuEventDestroy(event), CUDA_SUCCESS);
        // The output pointer is optional: passing null still pops the context.
        EXPECT_EQ(cuCtxPopCurrent(nullptr), CUDA_SUCCESS);
        EXPECT_EQ(cuEventCreate(&event, CU_EVENT_DEFAULT), CUDA_ERROR_INVALID_CONTEXT);
        EXPECT_EQ(cuCtxPopCurrent(&popped), CUDA_ERROR_INVALID_CONTEXT);
    }).join();
}

TEST(Nvml, ReportsMemoryAndUtilisationAfterInitialisation) {
    nvmlDevice_t device = nullptr;
    // Needs a process in which nvmlInit has not yet run. NVML has its own initialisation, so the
    // calls here get by without cuInit.
    EXPECT_EQ(nvmlDeviceGetHandleByIndex(0, &device), NVML_ERROR_UNINITIALIZED);
    ASSERT_EQ(nvmlInit(), NVML_SUCCESS);
    EXPECT_EQ(nvmlDeviceGetHandleByIndex(1, &device), NVML_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(nvmlDeviceGetHandleByIndex(0, &device), NVML_SUCCESS);
    // Preset to 99 so that reading 0 shows the call wrote the field.
    nvmlUtilization_t rates{99, 99};
    ASSERT_EQ(nvmlDeviceGetUtilizationRates(device, &rates), NVML_SUCCESS);
    EXPECT_EQ(rates.gpu, 0u);
    nvmlMemory_t memory{};
    ASSERT_EQ(nvmlDeviceGetMemoryInfo(device, &memory), NVML_SUCCESS);
    EXPECT_EQ(memory.total, 8ull << 30);
    // Used and free must add up to the total exactly, with no share set aside that neither of them
    // reports.
    EXPECT_EQ(memory.used + memory.free, memory.total);
    // The address of a local struct stands for a handle that is not null and yet names no device;
    // it must be refused with an error.
    EXPECT_EQ(nvmlDeviceGetMemoryInfo(reinterpret_cast<nvmlDevice_t>(&memory), &memory),
              NVML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvmlDeviceGetMemoryInfo(device, nullptr), NVML_ERROR_INVALID_ARGUMENT);
}

TEST(DefaultDevice, ErrorStringsForEveryCodeOfEachInterface) {
    const char* text = nullptr;
    ASSERT_EQ(cuGetErrorString(CUDA_ERROR_INVALID_HANDLE, &text), CUDA_SUCCESS);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u);
    // A runtime-only code is no driver code.
    EXPECT_EQ(cuGetErrorString(CUresult(cudaErrorInvalidMemcpyDirection), &text),
              CUDA_ERROR_INVALID_VALUE);
    // The successful call above left text pointing at a message, so null here shows that a refused
    // code clears the output instead of leaving the old message in place.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(cuGetErrorString(CUDA_SUCCESS, nullptr), CUDA_ERROR_INVALID_VALUE);
    EXPECT_STRNE(cudaGetErrorString(cudaErrorInvalidValue),
                 cudaGetErrorString(cudaErrorMemoryAllocation));
    // This function returns the text itself and has no status to report a bad code with, so an
    // unknown code gets a fixed string instead.
    EXPECT_STREQ(cudaGetErrorString(cudaError_t(998)), "unrecognized error code");
}

TEST(ConfiguredDevices, PropertiesFromTheEnvironment) {
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    // Must be an ASSERT: the loop below runs up to count and indexes a table of three entries.
    ASSERT_EQ(count, 3);
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    struct Expected {
        const char* name;
        int major, minor;
        unsigned long long memory;
        int optin;
    };
    // Device 2 repeats device 0, while device 1 differs in every column, so properties read from
    // the wrong index show up. The opt-in limits are 99 << 10 = 101376 and 227 << 10 = 232448
    // bytes.
    const Expected expected[] = {{"Bench GPU", 8, 6, 8ull << 30, 99 << 10},
                                 {"Second GPU", 12, 0, 3ull << 30, 227 << 10},
                                 {"Bench GPU", 8, 6, 8ull << 30, 99 << 10}};
    ASSERT_EQ(nvmlInit(), NVML_SUCCESS);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        cudaDeviceProp p = properties(i);
        EXPECT_STREQ(p.name, expected[i].name);
        EXPECT_EQ(p.major, expected[i].major);
        EXPECT_EQ(p.minor, expected[i].minor);
        EXPECT_EQ(p.totalGlobalMem, expected[i].memory);
        // The processor count, like the utilisation of 42 below, is one expected value shared by
        // all three devices, so it is not part of the table.
        EXPECT_EQ(p.multiProcessorCount, 80);
        // CUdevice is a plain integer index, so i serves for the driver and NVML alike.
        EXPECT_EQ(attribute(i), expected[i].optin);
        nvmlDevice_t device = nullptr;
        ASSERT_EQ(nvmlDeviceGetHandleByIndex(i, &device), NVML_SUCCESS);
        nvmlUtilization_t rates{};
        ASSERT_EQ(nvmlDeviceGetUtilizationRates(device, &rates), NVML_SUCCESS);
        EXPECT_EQ(rates.gpu, 42u);
        nvmlMemory_t memory{};
        ASSERT_EQ(nvmlDeviceGetMemoryInfo(device, &memory), NVML_SUCCESS);
        EXPECT_EQ(memory.total, expected[i].memory);
    }
    int version = 0;
    ASSERT_EQ(cudaRuntimeGetVersion(&version), cudaSuccess);
    EXPECT_EQ(version, 12040);
}

TEST(ConfiguredDevices, CurrentDeviceIsPerThread) {
    ASSERT_EQ(nvmlInit(), NVML_SUCCESS);
    // Reads a device's use by its index through NVML, so the check does not disturb the thread's
    // current device.
    auto used = [](unsigned index) {
        nvmlDevice_t device = nullptr;
        nvmlMemory_t memory{};
        EXPECT_EQ(nvmlDeviceGetHandleByIndex(index, &device), NVML_SUCCESS);
        EXPECT_EQ(nvmlDeviceGetMemoryInfo(device, &memory), NVML_SUCCESS);
        return memory.used;
    };
    // Chosen before the thread starts, so a choice shared by the whole process would send that
    // thread's allocation to device 2.
    ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
    void* on_two = nullptr;
    void* on_zero = nullptr;
    std::thread([&] {
        // Never set on this thread: device 0, whatever other threads chose.
        EXPECT_EQ(cudaMalloc(&on_zero, 1 << 20), cudaSuccess);
    }).join();
    // Twice the size of the thread's 1 << 20 bytes, so the usage figures tell which allocation
    // went to which device.
    ASSERT_EQ(cudaMalloc(&on_two, 2 << 20), cudaSuccess);
    EXPECT_EQ(used(0), 1u << 20);
    EXPECT_EQ(used(1), 0u);
    EXPECT_EQ(used(2), 2u << 20);
    EXPECT_EQ(cudaFree(on_two), cudaSuccess);
    // Freed while this thread's device is 2, though the memory is on device 0. The use must go
    // down on the device that owns the memory, not on the current one.
    EXPECT_EQ(cudaFree(on_zero), cudaSuccess);
    EXPECT_EQ(used(0), 0u);
    EXPECT_EQ(used(2), 0u);
}

TEST(ConfiguredDevices, StreamsAndEventsBelongToTheirDevice) {
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    // The switch puts the event on device 0 while the stream stays on device 1; the checks below
    // need that mismatch.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    // Recording needs the event's own device; waiting works across devices.
    EXPECT_EQ(cudaEventRecord(event, stream), cudaErrorInvalidResourceHandle);
    // A null stream means the current device's own, here device 0, which is also the event's
    // device.
    ASSERT_EQ(cudaEventRecord(event, nullptr), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(stream, event, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(NoDevices, InitialisationAndCountsReportNoDevice) {
    EXPECT_EQ(cuInit(0), CUDA_ERROR_NO_DEVICE);
    int count = -1;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    // The count is written as 0 even though the call returns an error, replacing the -1 it started
    // from.
    EXPECT_EQ(count, 0);
    void* memory = nullptr;
    EXPECT_EQ(cudaMalloc(&memory, 16), cudaErrorNoDevice);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorNoDevice);
    // NVML starts without any device; the absence shows only when a handle is asked for.
    EXPECT_EQ(nvmlInit(), NVML_SUCCESS);
    nvmlDevice_t device = nullptr;
    EXPECT_EQ(nvmlDeviceGetHandleByIndex(0, &device), NVML_ERROR_INVALID_ARGUMENT);
}

// Unlike NoDevices, having zero devices is no error here: start and count both succeed, and index
// 0 is merely out of range.
TEST(EmptyMachine, InitialisationSucceedsWithZeroDevices) {
    EXPECT_EQ(cuInit(0), CUDA_SUCCESS);
    int count = -1;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 0);
    CUdevice device = -1;
    EXPECT_EQ(cuDeviceGet(&device, 0), CUDA_ERROR_INVALID_DEVICE);
}

TEST(FailingInit, ListedFunctionsFailEveryCall) {
    EXPECT_EQ(cuInit(0), CUDA_ERROR_UNKNOWN);
    EXPECT_EQ(cuInit(0), CUDA_ERROR_UNKNOWN);
    EXPECT_EQ(nvmlInit(), NVML_ERROR_DRIVER_NOT_LOADED);
    CUdevice device = -1;
    // A failed cuInit leaves the driver uninitialised, so later calls report that rather than the
    // injected error.
    EXPECT_EQ(cuDeviceGet(&device, 0), CUDA_ERROR_NOT_INITIALIZED);
    // Calls made to fail are counted as well: two cuInit calls give 2.
    EXPECT_EQ(orv_sim_calls("cuInit"), 2);
    // Lifts the configured failure, so the same call that failed twice now succeeds.
    orv_sim_reset();
    EXPECT_EQ(cuInit(0), CUDA_SUCCESS);
}

}  // namespace
