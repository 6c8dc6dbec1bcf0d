#include "backends/gpu/cuda_status.h"

#include "backends/gpu/cuda_log.h"

namespace orv::gpu {

ErrorText driverErrorText(CUresult result) {
    const char* text = nullptr;
    if (cuGetErrorString(result, &text) != CUDA_SUCCESS) text = nullptr;
    return {text, static_cast<int>(result)};
}

int32_t checkRuntime(cudaError_t result, int32_t status) {
    if (result == cudaSuccess) return ORV_Success;
    CUDA_LOG(err, "CUDA error: {}",
             (ErrorText{cudaGetErrorString(result), static_cast<int>(result)}));
    return status;
}

int32_t checkDriver(CUresult result, int32_t status) {
    if (result == CUDA_SUCCESS) return ORV_Success;
    CUDA_LOG(err, "CU error: {}", driverErrorText(result));
    return status;
}

}  // namespace orv::gpu
