#pragma once

#include <string>

#include "orv/orv.h"
#include "orv_sim/control.h"

// What the GPU suites share: where the sample modules are, and shapes to make buffers of.
namespace gpu_test {

inline std::string modulePath(const char* name) {
    return std::string(ORV_SIM_KERNEL_DIR) + "/" + name + ".so";
}

inline std::string logPath(const char* name) {
    return std::string(ORV_GPU_LOG_DIR) + "/" + name + ".log";
}

// A rank-1 shape of `count` elements of `dataType`.
inline orv_shape vectorShape(uint64_t count, uint32_t dataType = ORV_DataType_F32) {
    orv_shape shape{};
    shape.dataType = dataType;
    shape.rank = 1;
    shape.extents[0] = count;
    return shape;
}

}  // namespace gpu_test
