#include <array>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_operations.h"
#include "backends/gpu/cuda_status.h"
#include "rt/property.h"

namespace orv::gpu {

namespace {

using rt::ObjectKind;

constexpr std::array<int64_t, 1> kScheduleKeys{OP_ElapsedTime};

bool isSchedule(const rt::Object& slot) { return slot.kind() == ObjectKind::Schedule; }

}  // namespace

int32_t createSchedule(CudaRuntime& runtime, int32_t device, uint32_t settings) {
    CudaDevice* record = runtime.selectDevice(device);
    if (record == nullptr) return ORV_InvalidDevice;
    const int32_t index = runtime.schedules.acquire(record, settings);
    if (index < 0) return index;
    CudaSchedule* schedule = runtime.schedules.get(index);
    if (schedule == nullptr) return ORV_InvalidSchedule;
    return runtime.publish(runtime.schedules, index, schedule, ObjectKind::Schedule);
}

// The elapsed time is asked of the platform before the output pointers are looked at, so a
// size query also queries it. Properties a schedule does not have answer ORV_Success and
// write nothing.
int32_t getScheduleProperty(CudaRuntime& runtime, int32_t id, int32_t property, void* value,
                            size_t* size) {
    CUDA_LOG(info, "getScheduleProperty {}", static_cast<uint32_t>(property));
    auto* schedule = runtime.lookup<CudaSchedule*>(id, ObjectKind::Schedule);
    if (schedule == nullptr) return ORV_InvalidSchedule;
    switch (property) {
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kScheduleKeys);
        case OP_ElapsedTime: {
            if (!runtime.makeCurrent(*schedule->device)) return ORV_InvalidSchedule;
            const float milliseconds = schedule->getTime();
            return rt::getPropertyReal(value, size, milliseconds);
        }
        default:
            return ORV_Success;
    }
}

// A stream identifier that is negative or beyond every identifier handed out means the default
// stream; one in range must name a live stream, which the run holds until it returns, so that
// a release on another thread waits for it. A live stream is found with one lookup. The run
// and its wait act on the schedule's device, made current on the calling thread first.
int32_t runSchedule(CudaRuntime& runtime, int32_t id, int32_t stream, uint32_t settings) {
    CUDA_LOG(info, "runSchedule {} - {} - {}", id, stream, settings);
    auto* schedule = runtime.lookup<CudaSchedule*>(id, ObjectKind::Schedule);
    if (schedule == nullptr || !runtime.makeCurrent(*schedule->device)) return ORV_InvalidSchedule;
    CudaStream* entered = nullptr;
    if (stream >= 0) {
        entered = enterStream(runtime, stream);
        if (entered == nullptr && runtime.objects.issued(stream)) return ORV_InvalidStream;
    }
    StreamUse use(entered);
    cudaStream_t handle = entered != nullptr ? entered->handle : nullptr;
    if (int32_t status = schedule->run(handle, settings); status < 0) return status;
    if (settings & ORV_SETTINGS_NO_WAIT) return ORV_Success;
    return checkRuntime(handle != nullptr ? cudaStreamSynchronize(handle) : cudaDeviceSynchronize(),
                        ORV_InvalidStream);
}

// Releasing a schedule gives back everything made in it: its commands' identifiers and
// records, its holds on the events its signal and wait commands name (an event a signal command
// made for itself loses its identifier too, unless the host released that first; an event goes
// with its last holder), and its own record. The schedule's identifier is claimed first, so a
// racing release is refused, and recycled last, so it is the next one reused. A failed clean-up
// on the platform is logged and does not stop the release.
int32_t releaseSchedule(CudaRuntime& runtime, int32_t id) {
    CUDA_LOG(info, "releaseSchedule {}", id);
    std::optional<rt::Object> slot = runtime.objects.claim(id, isSchedule);
    if (!slot) return ORV_InvalidSchedule;
    auto* schedule = static_cast<CudaSchedule*>(slot->payload());
    schedule->release();
    for (const CudaSchedule::HeldEvent& held : schedule->events) {
        if (held.madeAs >= 0) unnameEvent(runtime, *held.event, held.madeAs);
    }
    for (const CudaSchedule::HeldEvent& held : schedule->events) dropEvent(runtime, *held.event);
    for (const CudaSchedule::Member& member : schedule->members) {
        if (runtime.take(member.id, ObjectKind::Command)) runtime.commands.release(member.record);
    }
    runtime.objects.recycle(id);
    runtime.schedules.release(slot->record());
    return ORV_Success;
}

}  // namespace orv::gpu
