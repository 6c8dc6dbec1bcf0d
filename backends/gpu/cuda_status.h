#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <fmt/format.h>

#include <bit>
#include <cstdint>

#include "orv/orv.h"

namespace orv::gpu {

// A platform error text; printed as "unknown error <code>" when the platform gave none.
struct ErrorText {
    const char* text;
    int code;
};

// A platform result as the integer it is: a platform may answer a code its header does not
// list (a simulated failure can carry any), and reading that as a value of the enumeration is
// undefined. Results are only ever read through this.
template <class Result>
int resultCode(const Result& result) {
    return std::bit_cast<int>(result);
}

// The failure report of the checks: logs the failure `code` and gives `status`.
int32_t runtimeFailure(int code, int32_t status);
int32_t driverFailure(int code, int32_t status);

// The one check of a platform result per interface: success gives ORV_Success; a failure is
// reported on the log ("CUDA error: {}" or "CU error: {}" with the platform's own text) and
// gives `status`, the status the caller names after the object it addresses. The platform's
// code never reaches the host. The result is taken by reference and read through resultCode()
// only (above). The test of success is inline, as every launch makes it; the report is not.
inline int32_t checkRuntime(const cudaError_t& result, int32_t status) {
    const int code = resultCode(result);
    return code == cudaSuccess ? ORV_Success : runtimeFailure(code, status);
}

inline int32_t checkDriver(const CUresult& result, int32_t status) {
    const int code = resultCode(result);
    return code == CUDA_SUCCESS ? ORV_Success : driverFailure(code, status);
}

// The driver's text for the result `code`, asked for only when a line is written.
ErrorText driverErrorText(int code);

}  // namespace orv::gpu

// Writes "unknown error <code>" when the platform gave no text, so a null text never reaches
// the formatter.
template <>
struct fmt::formatter<orv::gpu::ErrorText> : fmt::formatter<fmt::string_view> {
    template <class Context>
    auto format(const orv::gpu::ErrorText& e, Context& context) const {
        if (e.text != nullptr) return fmt::formatter<fmt::string_view>::format(e.text, context);
        return fmt::format_to(context.out(), "unknown error {}", e.code);
    }
};
