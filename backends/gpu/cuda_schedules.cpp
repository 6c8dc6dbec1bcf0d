#include <array>
#include <optional>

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

// Everything made in the schedule goes: its holds on the events its signal and wait commands
// name (an event a signal command made for itself loses its identifier too, unless the host
// released that first; an event goes with its last holder), its commands' identifiers and
// records (a command a call still holds goes with that call), and its own identifier and record.
// Events' identifiers, then commands', then the schedule's are given back, and the graph is
// destroyed before the events it names. A failed clean-up on the platform is logged. Whichever
// thread lets go last does it, on the schedule's device (a failed switch is logged too).
void FreeSchedule::operator()(CudaSchedule& schedule) const {
    std::optional<OnDevice> on;
    if (schedule.device != nullptr) on.emplace(*schedule.device);
    for (const CudaSchedule::HeldEvent& held : schedule.events) {
        if (held.madeAs >= 0) unnameEvent(*runtime, *held.event, held.madeAs);
    }
    for (CudaCommand* command : schedule.commands) {
        const int32_t commandId = command->id;
        const bool unheld = command->unname(commandId).value_or(false);
        runtime->take(commandId, ObjectKind::Command);
        if (unheld) runtime->commands.release(command->record);
    }
    schedule.release();
    for (const CudaSchedule::HeldEvent& held : schedule.events) dropEvent(*runtime, *held.event);
    const int32_t id = schedule.id;
    runtime->objects.recycle(id);
    runtime->schedules.release(schedule.record);
}

ScheduleUse useSchedule(CudaRuntime& runtime, int32_t id) {
    return ScheduleUse(runtime.lookup<CudaSchedule*>(id, ObjectKind::Schedule), id,
                       FreeSchedule{&runtime});
}

int32_t createSchedule(CudaRuntime& runtime, int32_t device, uint32_t settings) {
    CudaDevice* record = runtime.selectDevice(device);
    if (record == nullptr) return ORV_InvalidDevice;
    const int32_t index = runtime.schedules.acquire(record, settings);
    if (index < 0) return index;
    CudaSchedule* schedule = runtime.schedules.get(index);
    if (schedule == nullptr) return ORV_InvalidSchedule;
    schedule->record = index;
    const int32_t id = runtime.publish(runtime.schedules, index, schedule, ObjectKind::Schedule);
    if (id >= 0) {
        schedule->id = id;
        schedule->name(id);
    }
    return id;
}

// The elapsed time is asked of the platform before the output pointers are looked at, so a
// size query also queries it. Properties a schedule does not have answer ORV_Success and
// write nothing.
int32_t getScheduleProperty(CudaRuntime& runtime, int32_t id, int32_t property, void* value,
                            size_t* size) {
    CUDA_LOG(info, "getScheduleProperty {}", static_cast<uint32_t>(property));
    ScheduleUse schedule = useSchedule(runtime, id);
    if (!schedule) return ORV_InvalidSchedule;
    switch (property) {
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kScheduleKeys);
        case OP_ElapsedTime: {
            const OnDevice on(*schedule->device);
            if (!on) return ORV_InvalidSchedule;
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
// and its wait act on the schedule's device, made current on the calling thread first. A run
// that would hand a kernel a released buffer's address, directly or through its captured
// graph, is refused before anything is queued, with the status of a command that cannot run.
int32_t runSchedule(CudaRuntime& runtime, int32_t id, int32_t stream, uint32_t settings) {
    CUDA_LOG(info, "runSchedule {} - {} - {}", id, stream, settings);
    ScheduleUse schedule = useSchedule(runtime, id);
    if (!schedule) return ORV_InvalidSchedule;
    const OnDevice on(*schedule->device);
    if (!on) return ORV_InvalidSchedule;
    if (const auto released = schedule->releasedArgument()) {
        CUDA_LOG(err, "runSchedule {}: argument {} of command {} names a released buffer", id,
                 released->index, released->command);
        return ORV_InvalidCommand;
    }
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

// Releasing a schedule gives back everything made in it (FreeSchedule). One release wins the
// schedule's name, and its identifier is claimed at once, so a racing release, lookup or command
// creation is refused; the release holds the schedule meanwhile, so the clean-up comes after the
// claim, done by whoever lets go of the schedule last: this release, or a call still using it.
int32_t releaseSchedule(CudaRuntime& runtime, int32_t id) {
    CUDA_LOG(info, "releaseSchedule {}", id);
    ScheduleUse schedule = useSchedule(runtime, id);
    if (!schedule || !schedule->unname(id).has_value()) return ORV_InvalidSchedule;
    runtime.objects.claim(id, isSchedule);
    return ORV_Success;
}

}  // namespace orv::gpu
