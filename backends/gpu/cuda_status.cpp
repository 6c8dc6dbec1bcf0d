/*
 * Reports failed platform calls for the inline checks: each failure is logged with the platform's
 * text, and the caller's status is returned unchanged.
 */
#include "backends/gpu/cuda_status.h"

#include "backends/gpu/cuda_log.h"

namespace orv::gpu {

ErrorText driverErrorText(int code) {
    const char* text = nullptr;
    // A null text makes the formatter print the code instead.
    if (cuGetErrorString(static_cast<CUresult>(code), &text) != CUDA_SUCCESS) text = nullptr;
    return {text, code};
}

int32_t runtimeFailure(int code, int32_t status) {
    CUDA_LOG(err, "CUDA error: {}",
             (ErrorText{cudaGetErrorString(static_cast<cudaError_t>(code)), code}));
    return status;
}

int32_t driverFailure(int code, int32_t status) {
    CUDA_LOG(err, "CU error: {}", driverErrorText(code));
    return status;
}

}  // namespace orv::gpu
