#include "backends/host/cpu_schedule.h"

#include <chrono>

#include "backends/host/cpu_runtime.h"
#include "backends/host/host_log.h"
#include "rt/property.h"

namespace orv::host {

using rt::ObjectKind;

namespace {

int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int32_t CpuSchedule::run(int stream, unsigned runSettings) {
    bool timed = ((runSettings | settings) & ORV_SETTINGS_TIMED) != 0;
    if (timed) startTime = now();
    for (CpuCommand* command : commands) {
        CPU_LOG(info, "runCommand - {}", command->type);
        int32_t status = command->runCommand(stream);
        if (status < 0) return status;
    }
    if (timed) endTime = now();
    return ORV_Success;
}

// Milliseconds with microsecond resolution: whole milliseconds would read a 0.9 ms run as 0,
// a plainly wrong figure for the short runs people time.
float CpuSchedule::getTime() const {
    return static_cast<float>(static_cast<double>((endTime - startTime) / 1'000) / 1'000.0);
}

int32_t createSchedule(CpuRuntime& runtime, int32_t device, uint32_t settings) {
    if (!runtime.validDevice(device)) return ORV_InvalidDevice;
    auto* schedule = CpuRuntime::make<CpuSchedule>(runtime.scheduleAllocator, device, settings,
                                                   &runtime.scheduleResource);
    return runtime.publish(runtime.scheduleAllocator, ObjectKind::Schedule, schedule);
}

int32_t runSchedule(CpuRuntime& runtime, int32_t scheduleId, int32_t stream, uint32_t settings) {
    auto* schedule = runtime.lookup<CpuSchedule>(scheduleId, ObjectKind::Schedule);
    if (schedule == nullptr) return ORV_InvalidSchedule;
    return schedule->run(stream, settings);
}

// Properties a schedule does not answer succeed without writing anything.
int32_t getScheduleProperty(CpuRuntime& runtime, int32_t scheduleId, int32_t property, void* value,
                            size_t* size) {
    CPU_LOG(info, "getScheduleProperty {}", static_cast<uint32_t>(property));
    auto* schedule = runtime.lookup<CpuSchedule>(scheduleId, ObjectKind::Schedule);
    if (schedule == nullptr) return ORV_InvalidSchedule;
    switch (property) {
        case OP_Keys:
            return rt::getPropertyInt(value, size, OP_ElapsedTime);
        case OP_ElapsedTime:
            return rt::getPropertyReal(value, size, schedule->getTime());
        default:
            return ORV_Success;
    }
}

// Releasing a schedule also gives back its commands, records and identifiers: nothing else can
// reach them, and a host that builds schedules in a loop must not grow without bound. The
// schedule's identifier is claimed before anything is freed, so a racing release or lookup is
// refused instead of reaching freed memory; the commands' identifiers are given back first and
// the schedule's last, so the schedule's is reused first.
int32_t releaseSchedule(CpuRuntime& runtime, int32_t scheduleId) {
    auto* schedule = runtime.claim<CpuSchedule>(scheduleId, ObjectKind::Schedule);
    if (schedule == nullptr) return ORV_InvalidSchedule;
    for (CpuCommand* command : schedule->commands) {
        runtime.objects.release(command->id);
        runtime.commandAllocator.delete_object(command);
    }
    schedule->release();
    runtime.scheduleAllocator.delete_object(schedule);
    runtime.objects.recycle(scheduleId);
    return ORV_Success;
}

}  // namespace orv::host
