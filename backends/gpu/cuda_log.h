#pragma once

#include "log/backend_log.h"

// The GPU backend's log statement: CUDA_LOG(info, "createBuffer: {}", byteSize).
#define CUDA_LOG(severity, body, ...)                                          \
    ORVANE_BACKEND_LOG("orv-api:cuda_rt", "\033[32m", spdlog::level::severity, \
                       body __VA_OPT__(, ) __VA_ARGS__)
