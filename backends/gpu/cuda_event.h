#pragma once

#include <cuda.h>

#include <cstdint>

#include "rt/holds.h"

namespace orv::gpu {

struct CudaDevice;

// An event as the backend holds it: the platform handle, its device, the identifier that names
// it, and how many holders keep it alive besides that identifier (the signal and wait commands
// that name it, and calls recording it or waiting for it). The handle is destroyed by whoever
// lets go of it last, never while a command still names it: the platform gives a destroyed
// handle to the next event it makes.
class CudaEvent : public rt::Holds {
public:
    CudaEvent() = default;
    CudaEvent(CUevent handle, CudaDevice* device, int32_t record)
        : handle(handle), device(device), record(record) {}

    CUevent handle = nullptr;
    CudaDevice* device = nullptr;  // whose context made the event: its calls are made there
    int32_t record = -1;           // the record's position in its pool
};

}  // namespace orv::gpu
