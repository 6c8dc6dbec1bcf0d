#include <optional>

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

// The last holder of an event no identifier names destroys it. It goes the way a schedule's
// events go, through the runtime interface, and a failure is logged: nobody is left to retry.
void destroy(CudaRuntime& runtime, CudaEvent& event) {
    checkRuntime(cudaEventDestroy(event.handle), ORV_InvalidEvent);
    runtime.events.release(event.record);
}

// Holds the event `id` names for the length of one call, its device current on the calling
// thread meanwhile; empty when `id` names none, or the device cannot be made current.
class EventUse {
public:
    EventUse(CudaRuntime& runtime, int32_t id) : runtime_(runtime), event_(holdEvent(runtime, id)) {
        if (event_ != nullptr) on_.emplace(*event_->device);
        if (on_ && !*on_) {
            on_.reset();
            dropEvent(runtime_, *event_);
            event_ = nullptr;
        }
    }
    EventUse(const EventUse&) = delete;
    EventUse& operator=(const EventUse&) = delete;
    ~EventUse() {
        on_.reset();
        if (event_ != nullptr) dropEvent(runtime_, *event_);
    }
    CudaEvent* event() const { return event_; }

private:
    CudaRuntime& runtime_;
    CudaEvent* event_;
    std::optional<OnDevice> on_;
};

}  // namespace

// An identifier for the platform event `handle`; the event is destroyed when none can be had.
int32_t nameEvent(CudaRuntime& runtime, CUevent handle, CudaDevice& device) {
    const int32_t record = runtime.events.acquire(handle, &device, -1);
    if (record < 0) return record;
    CudaEvent* event = runtime.events.get(record);
    if (event == nullptr) return ORV_InvalidEvent;
    event->record = record;
    const int32_t id = runtime.publish(runtime.events, record, event, ObjectKind::Event);
    if (id >= 0) event->name(id);
    return id;
}

CudaEvent* holdEvent(CudaRuntime& runtime, int32_t id) {
    auto* event = runtime.lookup<CudaEvent*>(id, ObjectKind::Event);
    return event != nullptr && event->hold(id) ? event : nullptr;
}

void dropEvent(CudaRuntime& runtime, CudaEvent& event) {
    if (event.drop()) destroy(runtime, event);
}

void unnameEvent(CudaRuntime& runtime, CudaEvent& event, int32_t id) {
    const std::optional<bool> unheld = event.unname(id);
    if (!unheld) return;
    runtime.take(id, ObjectKind::Event);
    if (*unheld) destroy(runtime, event);
}

// The device passes the range check only (any identifier handed out) and is not selected: the
// event belongs to the calling thread's own device, made current first, since the driver
// refuses a thread that has none.
int32_t createEvent(CudaRuntime& runtime, int32_t device, int32_t kind) {
    if (!runtime.deviceInRange(device)) return ORV_InvalidDevice;
    const std::optional<unsigned> flags = eventFlags(kind);
    if (!flags) return ORV_InvalidEvent;
    CudaDevice* owner = runtime.threadDevice();
    if (owner == nullptr) return ORV_InvalidDevice;
    const OnDevice on(*owner);
    if (!on) return ORV_InvalidDevice;
    CUevent event = nullptr;
    if (int32_t status = checkDriver(cuEventCreate(&event, *flags), ORV_InvalidEvent))
        return status;
    int32_t id;
    try {
        id = nameEvent(runtime, event, *owner);
    } catch (...) {
        cuEventDestroy_v2(event);
        throw;
    }
    if (id < 0) cuEventDestroy_v2(event);
    return id;
}

// Records the event after the work queued so far on the default stream; does not wait. The
// event is held meanwhile, so a release on another thread lets it go only afterwards.
int32_t signalEvent(CudaRuntime& runtime, int32_t id) {
    EventUse use(runtime, id);
    if (use.event() == nullptr) return ORV_InvalidEvent;
    return checkDriver(cuEventRecord(use.event()->handle, nullptr), ORV_InvalidEvent);
}

int32_t waitEvent(CudaRuntime& runtime, int32_t id) {
    EventUse use(runtime, id);
    if (use.event() == nullptr) return ORV_InvalidEvent;
    return checkDriver(cuEventSynchronize(use.event()->handle), ORV_InvalidEvent);
}

// An event no command names is destroyed before the identifier is given back, and a failed
// destruction keeps the identifier. One that commands still name is only unnamed: its
// identifier is given back now, and the last command to go destroys it.
int32_t releaseEvent(CudaRuntime& runtime, int32_t id) {
    auto* event = runtime.lookup<CudaEvent*>(id, ObjectKind::Event);
    if (event == nullptr) return ORV_InvalidEvent;
    const std::optional<bool> unheld = event->unname(id);
    if (!unheld) return ORV_InvalidEvent;
    if (*unheld) {
        const OnDevice on(*event->device);
        const int32_t status =
            on ? checkDriver(cuEventDestroy_v2(event->handle), ORV_InvalidEvent) : ORV_InvalidEvent;
        if (status != ORV_Success) {
            event->name(id);
            return status;
        }
    }
    runtime.take(id, ObjectKind::Event);
    if (*unheld) runtime.events.release(event->record);
    return ORV_Success;
}

}  // namespace orv::gpu
