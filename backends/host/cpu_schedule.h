#pragma once

#include <cstdint>

#include "backends/host/cpu_command.h"
#include "rt/holds.h"
#include "rt/schedule.h"

namespace orv::host {

// An ordered list of kernel commands, run one after the other on the calling thread, and
// timed when the schedule's or the run's settings ask for it.
class CpuSchedule : public rt::Schedule<CpuCommand, int, int> {
public:
    using Schedule::Schedule;

    int32_t run(int stream, unsigned runSettings) override;

    // Milliseconds of the last timed run, in whole milliseconds.
    float getTime() const;

    int64_t startTime = 0;  // steady-clock nanoseconds
    int64_t endTime = 0;
};

int32_t createSchedule(CpuRuntime& runtime, int32_t device, uint32_t settings);
int32_t runSchedule(CpuRuntime& runtime, int32_t schedule, int32_t stream, uint32_t settings);
int32_t getScheduleProperty(CpuRuntime& runtime, int32_t schedule, int32_t property, void* value,
                            size_t* size);
int32_t releaseSchedule(CpuRuntime& runtime, int32_t schedule);

// The last holder of a released schedule gives back its commands, then its own identifier (so
// that it is the next one reused) and its record.
struct FreeSchedule {
    CpuRuntime* runtime;
    void operator()(CpuSchedule& schedule) const;
};
using ScheduleUse = rt::Held<CpuSchedule, FreeSchedule>;

// Holds the schedule `id` names for the length of one call; empty when `id` names none.
ScheduleUse useSchedule(CpuRuntime& runtime, int32_t id);

}  // namespace orv::host
