/*
 * Answers property queries for the GPU backend, once for the runtime as a whole and once for a
 * single device. Both entry points obtain their source data first, then switch on the property and
 * hand the answer to the rt::getProperty helpers, which receive the caller's value and size
 * pointers unchanged. Most device answers come from the record filled at discovery; shared memory
 * and the two utilizations are asked of the platform on each query. Device queries go through
 * selectDevice, so they can change the calling thread's current device.
 */
#include <fmt/format.h>
#include <nvml.h>

#include <array>
#include <string>

#include "backends/gpu/cuda_operations.h"
#include "backends/gpu/cuda_status.h"
#include "rt/property.h"

namespace orv::gpu {

namespace {

constexpr std::array<int64_t, 7> kRuntimeKeys{
    OP_Name, OP_Type, OP_Vendor, OP_Version, OP_MajorVersion, OP_MinorVersion, OP_Size};

constexpr std::array<int64_t, 12> kDeviceKeys{OP_Name,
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

// Pointer and length are passed on, so the text needs no terminator. A string built by fmt::format
// in the argument lives until the return expression is finished, long enough for this call but no
// longer.
int32_t putString(void* value, size_t* size, std::string_view text) {
    return rt::getPropertyStr(value, size, text.data(), text.size());
}

// The runtime encodes its version as 1000 x major + 10 x minor (12080 is 12.8); the last
// digit is the patch number, 0 in every release so far.
struct Version {
    int major, minor, patch;
};
// Integer division drops the lower digits: 12080 gives 12, then 80 / 10 = 8, then 0, which
// OP_Version prints as 12.8.0.
Version splitVersion(int encoded) { return {encoded / 1000, (encoded % 1000) / 10, encoded % 10}; }

// Relies on nvmlInit_v2 having succeeded. Discovery calls it before it counts devices, so an index
// that passed selectDevice implies it has.
nvmlDevice_t nvmlHandle(int32_t device) {
    nvmlDevice_t handle = nullptr;
    if (nvmlDeviceGetHandleByIndex_v2(static_cast<unsigned>(device), &handle) != NVML_SUCCESS)
        return nullptr;
    return handle;
}

// NVML failures are not logged: they answer ORV_InvalidDevice.
int32_t coreUtilization(int32_t device, void* value, size_t* size) {
    nvmlUtilization_t utilization{};
    nvmlDevice_t handle = nvmlHandle(device);
    if (handle == nullptr || nvmlDeviceGetUtilizationRates(handle, &utilization) != NVML_SUCCESS)
        return ORV_InvalidDevice;
    return rt::getPropertyInt(value, size, static_cast<int64_t>(utilization.gpu));
}

// A device that reports no memory at all answers 0 instead of dividing by it.
int32_t memoryUtilization(int32_t device, void* value, size_t* size) {
    nvmlMemory_t memory{};
    nvmlDevice_t handle = nvmlHandle(device);
    if (handle == nullptr || nvmlDeviceGetMemoryInfo(handle, &memory) != NVML_SUCCESS)
        return ORV_InvalidDevice;
    // Multiplying before dividing keeps the fraction: 3 GiB used of 8 GiB gives 37, rounded down,
    // where dividing first would give 0.
    const uint64_t percent =
        memory.total == 0 ? 0 : static_cast<uint64_t>(memory.used) * 100 / memory.total;
    return rt::getPropertyInt(value, size, static_cast<int64_t>(percent));
}

}  // namespace

int32_t getRuntimeProperty(CudaRuntime& runtime, int32_t property, void* value, size_t* size) {
    int encoded = 0;
    // The version is queried for every property, so a failure here answers ORV_InvalidRuntime even
    // for the constant name and type.
    if (int32_t status = checkRuntime(cudaRuntimeGetVersion(&encoded), ORV_InvalidRuntime))
        return status;
    const Version version = splitVersion(encoded);
    switch (property) {
        case OP_Name:
            return putString(value, size, "cuda");
        case OP_Type:
            return putString(value, size, "gpu");
        // Size counts devices here, but multiprocessors in getDeviceProperty.
        case OP_Size:
            return rt::getPropertyInt(value, size, runtime.deviceCount);
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kRuntimeKeys);
        case OP_Vendor:
            return putString(value, size, "NVIDIA");
        case OP_Version:
            return putString(value, size,
                             fmt::format("{}.{}.{}", version.major, version.minor, version.patch));
        case OP_MajorVersion:
            return rt::getPropertyInt(value, size, version.major);
        case OP_MinorVersion:
            return rt::getPropertyInt(value, size, version.minor);
        // An unknown property is an error here and for devices, while streams and schedules answer
        // ORV_Success to one.
        default:
            return ORV_InvalidProperty;
    }
}

// The device is selected and its driver handle fetched before the property is looked at.
int32_t getDeviceProperty(CudaRuntime& runtime, int32_t device, int32_t property, void* value,
                          size_t* size) {
    // Null for an index out of range or a failed selection. Either way the answer is
    // ORV_InvalidDevice, even if the property is unknown too.
    CudaDevice* record = runtime.selectDevice(device);
    if (record == nullptr) return ORV_InvalidDevice;
    CUdevice handle = 0;
    if (int32_t status = checkDriver(cuDeviceGet(&handle, device), ORV_InvalidDevice))
        return status;
    // A snapshot from discovery: if its query failed, the fields read as zeros, so the size is 0
    // and the architecture sm_0.
    const cudaDeviceProp& props = record->properties;
    switch (property) {
        case OP_Name:
            // The length is bounded by the array, so a name that fills it without a terminator is
            // not read past its end.
            return putString(value, size,
                             std::string_view(props.name, strnlen(props.name, sizeof props.name)));
        case OP_Type:
            return putString(value, size, "gpu");
        case OP_Size:
            return rt::getPropertyInt(value, size, props.multiProcessorCount);
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kDeviceKeys);
        case OP_Architecture:
            // Major 8 and minor 6 give 8 * 10 + 6, printed as sm_86.
            return putString(value, size,
                             fmt::format("sm_{}", int64_t{props.major} * 10 + props.minor));
        case OP_MajorVersion:
            return rt::getPropertyInt(value, size, props.major);
        case OP_MinorVersion:
            return rt::getPropertyInt(value, size, props.minor);
        case OP_GlobalMemorySize:
            return rt::getPropertyInt(value, size, static_cast<int64_t>(props.totalGlobalMem));
        // The opt-in maximum per block, which can exceed what a kernel gets by default. This is
        // the one case that uses the driver handle.
        case OP_CoreMemorySize: {
            int shared = 0;
            if (int32_t status = checkDriver(
                    cuDeviceGetAttribute(
                        &shared, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN, handle),
                    ORV_InvalidDevice))
                return status;
            return rt::getPropertyInt(value, size, shared);
        }
        case OP_CoreRegisterSize:
            return rt::getPropertyInt(value, size, props.regsPerBlock);
        case OP_SIMDSize:
            return rt::getPropertyInt(value, size, props.warpSize);
        case OP_CoreClockRate:
            return rt::getPropertyInt(value, size, props.clockRate);
        case OP_MemoryClockRate:
            return rt::getPropertyInt(value, size, props.memoryClockRate);
        case OP_MemoryBusWidth:
            return rt::getPropertyInt(value, size, props.memoryBusWidth);
        case OP_CoreUtilization:
            return coreUtilization(device, value, size);
        case OP_MemoryUtilization:
            return memoryUtilization(device, value, size);
        default:
            return ORV_InvalidProperty;
    }
}

}  // namespace orv::gpu
