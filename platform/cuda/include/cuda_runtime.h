/*
 * The CUDA runtime interface under its usual umbrella name: the same declarations as
 * cuda_runtime_api.h.
 */
#ifndef ORV_PLATFORM_CUDA_RUNTIME_H
#define ORV_PLATFORM_CUDA_RUNTIME_H

#include "cuda_runtime_api.h"

#endif
