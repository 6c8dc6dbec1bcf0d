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

void FreeSchedule::operator()(CpuSchedule& schedule) const {
    for (CpuCommand* command : schedule.commands) {
        const int32_t commandId = command->id;
        const bool unheld = command->unname(commandId).value_or(false);
        runtime->objects.release(commandId);
        if (unheld) runtime->commands.release(command->record);
    }
    schedule.release();
    const int32_t id = schedule.id;
    runtime->schedules.release(schedule.record);
    runtime->objects.recycle(id);
}

ScheduleUse useSchedule(CpuRuntime& runtime, int32_t id) {
    return ScheduleUse(runtime.lookup<CpuSchedule>(id, ObjectKind::Schedule), id,
                       FreeSchedule{&runtime});
}

int32_t createSchedule(CpuRuntime& runtime, int32_t device, uint32_t settings) {
    if (!runtime.validDevice(device)) return ORV_InvalidDevice;
    const int32_t record = runtime.schedules.acquire(device, settings);
    if (record < 0) return record;
    CpuSchedule* schedule = runtime.schedules.get(record);
    if (schedule == nullptr) return ORV_InvalidSchedule;
    schedule->record = record;
    const int32_t id =
        runtime.publish(ObjectKind::Schedule, schedule, [&] { runtime.schedules.release(record); });
    if (id >= 0) {
        schedule->id = id;
        schedule->name(id);
    }
    return id;
}

// A run that would hand a kernel a released buffer's address is refused before any command
// runs, with the status of a command that cannot run.
int32_t runSchedule(CpuRuntime& runtime, int32_t scheduleId, int32_t stream, uint32_t settings) {
    ScheduleUse schedule = useSchedule(runtime, scheduleId);
    if (!schedule) return ORV_InvalidSchedule;
    if (const auto released = schedule->releasedArgument()) {
        CPU_LOG(err, "runSchedule {}: argument {} of command {} names a released buffer",
                scheduleId, released->index, released->command);
        return ORV_InvalidCommand;
    }
    return schedule->run(stream, settings);
}

// Properties a schedule does not answer succeed without writing anything.
int32_t getScheduleProperty(CpuRuntime& runtime, int32_t scheduleId, int32_t property, void* value,
                            size_t* size) {
    CPU_LOG(info, "getScheduleProperty {}", static_cast<uint32_t>(property));
    ScheduleUse schedule = useSchedule(runtime, scheduleId);
    if (!schedule) return ORV_InvalidSchedule;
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
// reach them, and a host that builds schedules in a loop must not grow without bound. One
// release wins the schedule's name, and its identifier is claimed at once, so a racing release,
// lookup or command creation is refused; the release holds the schedule meanwhile, so the clean
// up (FreeSchedule) comes after the claim, done by whoever lets go of the schedule last: this
// release, or a call still using it.
int32_t releaseSchedule(CpuRuntime& runtime, int32_t scheduleId) {
    ScheduleUse schedule = useSchedule(runtime, scheduleId);
    if (!schedule || !schedule->unname(scheduleId).has_value()) return ORV_InvalidSchedule;
    runtime.claim<CpuSchedule>(scheduleId, ObjectKind::Schedule);
    return ORV_Success;
}

}  // namespace orv::host
