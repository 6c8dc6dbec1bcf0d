#include "backends/gpu/cuda_runtime.h"

#include <nvml.h>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_status.h"
#include "log/log_manager.h"

namespace orv::gpu {

namespace {

// The device last made current on this thread, -1 before the first switch. cudaSetDevice binds
// a device to the calling thread only, so a process-wide value would tell a thread that never
// selected a device that it has.
thread_local int32_t currentDevice = -1;

// The thread's own device: the one its last device selection chose, -1 before it has made one
// (the runtime then gives it device 0). Kept apart from the current device, which a call on
// another device's objects changes for its length, and which a failed switch back leaves there.
thread_local int32_t ownDevice = -1;

int32_t ownOrFirst() { return ownDevice >= 0 ? ownDevice : 0; }

// A failed switch leaves the remembered device as it was.
bool setDevice(int32_t device) {
    if (cudaSetDevice(device) != cudaSuccess) {
        CUDA_LOG(err, "Failed to set CUDA device {}", device);
        return false;
    }
    currentDevice = device;
    return true;
}

}  // namespace

CudaRuntime::CudaRuntime() {
    // Built before the runtime is complete, the log manager is destroyed after it: a call that
    // is still inside when the process ends may log until it leaves.
    orvane::LogManager::getInstance();
    setupCudaDevices();
}

// A failure stops discovery and leaves a runtime without devices; it never fails construction.
void CudaRuntime::setupCudaDevices() {
    if (checkDriver(cuInit(0), ORV_InvalidDevice) != ORV_Success) return;
    if (nvmlInit_v2() != NVML_SUCCESS) return;
    if (checkRuntime(cudaGetDeviceCount(&deviceCount), ORV_InvalidDevice) != ORV_Success) {
        deviceCount = 0;
        return;
    }
    if (deviceCount <= 0) {
        deviceCount = 0;
        CUDA_LOG(err, "No CUDA devices found.");
        return;
    }
    for (int32_t i = 0; i < deviceCount; ++i) {
        CudaDevice& device = devices_.emplace_back();  // value-initialised: all zero
        // A device whose queries fail is registered all the same, with what they left.
        cudaGetDeviceProperties_v2(&device.properties, i);
        cuDeviceGet(&device.handle, i);
        device.ordinal = i;
        // Creating a context makes it current: it is popped again, so that the building thread
        // is left with the context it had, like any other thread.
        if (resultCode(cuCtxCreate_v2(&device.context, 0, device.handle)) == CUDA_SUCCESS) {
            CUcontext popped = nullptr;
            cuCtxPopCurrent_v2(&popped);
        }
        objects.acquire(rt::ObjectKind::Device, &device);
    }
}

CudaDevice* CudaRuntime::selectDevice(int32_t device) {
    if (device < 0 || device >= deviceCount) return nullptr;
    if (device != currentDevice && !setDevice(device)) return nullptr;
    ownDevice = device;
    return deviceObject(device);
}

OnDevice::OnDevice(const CudaDevice& device) {
    const int32_t own = ownOrFirst();
    entered_ = device.ordinal == currentDevice || setDevice(device.ordinal);
    if (entered_ && device.ordinal != own) restore_ = own;
}

OnDevice::~OnDevice() {
    if (restore_ >= 0) setDevice(restore_);
}

bool CudaRuntime::returnToOwnDevice() {
    return currentDevice < 0 || currentDevice == ownOrFirst() || setDevice(ownOrFirst());
}

CudaDevice* CudaRuntime::threadDevice() {
    return deviceCount > 0 ? deviceObject(ownOrFirst()) : nullptr;
}

constinit rt::CallGate runtimeGate;

CudaRuntime& getRuntime() {
    static rt::GatedRuntime<CudaRuntime, runtimeGate> runtime;
    return runtime.get();
}

}  // namespace orv::gpu
