#include "backends/gpu/cuda_operations.h"
#include "backends/gpu/cuda_status.h"

namespace orv::gpu {

namespace {

using rt::ObjectKind;

// Event kinds 0, 1 and 2 and the driver's flags for them; none for any other kind.
std::optional<unsigned> eventFlags(int32_t kind) {
    switch (kind) {
        case 0:
            return CU_EVENT_DEFAULT;
        case 1:
            return CU_EVENT_DISABLE_TIMING;
        case 2:
            return CU_EVENT_BLOCKING_SYNC;
        default:
            return std::nullopt;
    }
}

}  // namespace

// The device passes the range check only (any identifier handed out) and is not selected:
// the event belongs to the calling thread's current context.
int32_t createEvent(CudaRuntime& runtime, int32_t device, int32_t kind) {
    if (!runtime.deviceInRange(device)) return ORV_InvalidDevice;
    const std::optional<unsigned> flags = eventFlags(kind);
    if (!flags) return ORV_InvalidEvent;
    CUevent event = nullptr;
    if (int32_t status = checkDriver(cuEventCreate(&event, *flags), ORV_InvalidEvent))
        return status;
    const int32_t id = runtime.publish(ObjectKind::Event, event);
    if (id < 0) cuEventDestroy_v2(event);
    return id;
}

// Records the event after the work queued so far on the default stream; does not wait.
int32_t signalEvent(CudaRuntime& runtime, int32_t id) {
    CUevent event = runtime.lookup<CUevent>(id, ObjectKind::Event);
    if (event == nullptr) return ORV_InvalidEvent;
    return checkDriver(cuEventRecord(event, nullptr), ORV_InvalidEvent);
}

int32_t waitEvent(CudaRuntime& runtime, int32_t id) {
    CUevent event = runtime.lookup<CUevent>(id, ObjectKind::Event);
    if (event == nullptr) return ORV_InvalidEvent;
    return checkDriver(cuEventSynchronize(event), ORV_InvalidEvent);
}

// The handle is destroyed before the identifier is given back; a failed destruction keeps it.
int32_t releaseEvent(CudaRuntime& runtime, int32_t id) {
    CUevent event = runtime.lookup<CUevent>(id, ObjectKind::Event);
    if (event == nullptr) return ORV_InvalidEvent;
    if (int32_t status = checkDriver(cuEventDestroy_v2(event), ORV_InvalidEvent)) return status;
    runtime.take(id, ObjectKind::Event);
    return ORV_Success;
}

}  // namespace orv::gpu
