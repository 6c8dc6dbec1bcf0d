#pragma once

#include "log/backend_log.h"

// The host backend's log statement: CPU_LOG(info, "getKernel {} - {}", library, name).
#define CPU_LOG(severity, body, ...)                                          \
    ORVANE_BACKEND_LOG("orv-api:cpu_rt", "\033[34m", spdlog::level::severity, \
                       body __VA_OPT__(, ) __VA_ARGS__)
